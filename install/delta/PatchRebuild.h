// A file of a delta rebuilt from the installed file it was made against: the delta carries a
// zstd frame made with the base file as the reference prefix (`zstd --patch-from`'s form).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/HeldFile.h"

// Creates the file `name` in the held folder `folder` (in place of a file of that name an
// earlier attempt left) as the `size` bytes (at least one) the zstd frame in the open file
// `patch` rebuilds from the open file `base` (both with read access). All three are mapped whole
// by their handles, so memory holds no more than their views and the decoder's tables, and what
// is read is what the caller judged. True with the rebuilt file open in `rebuilt` (with DELETE
// access, for its rename into place); false, leaving no such file, when a file cannot be mapped
// or made, a link has the name, or the frame does not rebuild exactly `size` bytes.
[[nodiscard]] bool RebuildPatchedFile(HANDLE base, HANDLE patch, const CHeldFile& folder,
                                      const std::wstring& name, uint64_t size, CHeldFile& rebuilt);
