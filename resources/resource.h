// Resource ids shared by the updater's code and its resource script.
#pragma once

// String table. 102 and 104 to 106 are read by the installer but absent from this build.
#define IDS_PRODUCT_KEY 101
#define IDS_INSTALL_DIR_NAME 102
#define IDS_CLIENT_EXE 103
#define IDS_STRING_104 104
#define IDS_STRING_105 105
#define IDS_STRING_106 106

// The skin package: resource type "ZIPRES", this id, language 2052.
#define IDR_SKIN_ZIP 102
