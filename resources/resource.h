// The program's resource ids, one name each, shared by the code and the resource scripts. A
// resource is its type and its id: the same number may name resources of two types.
//
// Every text the player sees is a string of Texts.rc, read with ResourceText (base/). To add
// one: give it the next free id of its group below, write it in Texts.rc under that name exactly
// as the player reads it (the characters themselves; printf fields such as %s stay in the text),
// and read it with ResourceText(IDS_...). Keep every text id at 200 or more: the string table
// of a test program may carry its own 101 to 106.
#pragma once

// Strings the program is configured with (Updater.rc; a test program may carry its own).
#define IDS_PRODUCT_KEY 101     // names the updater's lock and block and the client's block
#define IDS_PACKAGE_SOURCE 102  // where a full installation's package comes from; absent here
#define IDS_CLIENT_EXE 103      // the client's executable in the install directory
#define IDS_INSTALL_ROOT 106    // the folder a full installation goes below; absent here

// Resources of other types.
#define IDR_INSTALL_PACKAGE 101  // "RES_INSTALL": a full installation's package, when carried
#define IDR_PACKAGE_KEY 101      // "RES_KEY": the key packages must be signed with (PackageKey.rc)
#define IDR_SKIN_ZIP 102         // "ZIPRES", language 2052: the skin package (Skin.rc)

// The update window.
#define IDS_WINDOW_TITLE 200         // the window's title while it updates
#define IDS_FINISHED_TIP 201         // the tip once the new version is in place
#define IDS_FAILED_FIRST_LINE 202    // the failure message's first line; %s: the product
#define IDS_FAILED_OLD_PROGRAM 203   // the product in that line when it has no name
#define IDS_FAILED_CAPTION 204       // the failure message's caption
#define IDS_SKIN_FAILED 205          // the skin could not be built
#define IDS_SKIN_FAILED_CAPTION 206  // ... and that message's caption
// The line under the progress bar.
#define IDS_PROGRESS_DOWNLOADING 207
#define IDS_PROGRESS_VERIFYING 208
#define IDS_PROGRESS_INSTALLING 209
#define IDS_PROGRESS_MINUTES_LEFT 210  // %s: the minutes
#define IDS_PROGRESS_SECONDS_LEFT 211  // %s: the seconds
#define IDS_PROGRESS_RETRYING 212      // %s: the resume and the most, "2/5"

// The start-up.
#define IDS_LOCK_TAKEN 300          // another program holds the updaters' lock; %s: its name
#define IDS_LOCK_TAKEN_CAPTION 301  // ... and that message's caption

// The installer's reports.
#define IDS_BAD_PACKAGE_SOURCE 400  // %s: the package source
#define IDS_INSTALLED 401           // a full installation is finished
#define IDS_RESOURCE_MISSING 402    // %d: the failure stage
#define IDS_UNPACK_FAILED 403       // %d: the failure stage
#define IDS_FETCH_FAILED 404        // %s: the package source
#define IDS_UNINSTALL_PREFIX 405    // put before the product in the uninstall shortcut's name

// The failure message's cause lines, and where the log lies. %s: the file or folder.
#define IDS_CAUSE_BAD_SOURCE 500
#define IDS_CAUSE_PACKAGE_MISSING 501
#define IDS_CAUSE_DOWNLOAD 502
#define IDS_CAUSE_DOWNLOAD_STALLED 503
#define IDS_CAUSE_PACKAGE_DAMAGED 504
#define IDS_CAUSE_BAD_SIGNATURE 505
#define IDS_CAUSE_DISK_FULL 506
#define IDS_CAUSE_FILE_IN_USE 507
#define IDS_CAUSE_FILE_IN_USE_UNNAMED 508
#define IDS_CAUSE_ACCESS_DENIED 509
#define IDS_CAUSE_ACCESS_DENIED_UNNAMED 510
#define IDS_CAUSE_INSTALL_DIRECTORY 511
#define IDS_CAUSE_INSTALL_DIRECTORY_UNNAMED 512
#define IDS_CAUSE_WRITE_FAILED 513
#define IDS_CAUSE_WRITE_FAILED_UNNAMED 514
#define IDS_LOG_PATH 515
// A link where the update works, an interrupted update that cannot be undone, and an install
// directory replaced while the update ran.
#define IDS_CAUSE_LINK_IN_PATH 530
#define IDS_CAUSE_LINK_IN_PATH_UNNAMED 531
#define IDS_CAUSE_RECOVERY_STUCK 532
#define IDS_CAUSE_RECOVERY_STUCK_UNNAMED 533
#define IDS_CAUSE_DIRECTORY_CHANGED 534
#define IDS_CAUSE_DIRECTORY_CHANGED_UNNAMED 535
#define IDS_CAUSE_PACKAGE_TOO_LARGE 516
#define IDS_CAUSE_OLDER_RELEASE 520
#define IDS_CAUSE_PACKAGE_UNSUPPORTED 521
