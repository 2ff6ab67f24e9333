// A file of a delta rebuilt from the installed file it was made against: the delta carries a
// zstd frame made with the base file as the reference prefix (`zstd --patch-from`'s form).
#pragma once

#include <windows.h>

#include <cstdint>

// Writes the open, empty file `target` (read and write access) as the `size` bytes (at least
// one) the zstd frame in the open file `patch` rebuilds from the open file `base` (both read
// access). All three are mapped whole by their handles, so memory holds no more than their
// views and the decoder's tables, and what is read is what the caller judged. False when a file
// cannot be mapped or the frame does not rebuild exactly `size` bytes; `target` is then the
// caller's to delete.
[[nodiscard]] bool RebuildPatchedFile(HANDLE base, HANDLE patch, HANDLE target, uint64_t size);
