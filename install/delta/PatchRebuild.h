// A file of a delta rebuilt from the installed file it was made against: the delta carries a
// zstd frame made with the base file as the reference prefix (`zstd --patch-from`'s form).
#pragma once

#include <cstdint>
#include <string>

// Writes `target` (replacing it) as the `size` bytes (at least one) the zstd frame in `patch`
// rebuilds from `base`. Base and result are mapped whole, so memory holds no more than the two
// files' views and the decoder's tables. False, leaving no `target`, when a file cannot be read or
// written or the frame does not rebuild exactly `size` bytes.
[[nodiscard]] bool RebuildPatchedFile(const std::wstring& base, const std::wstring& patch,
                                      const std::wstring& target, uint64_t size);
