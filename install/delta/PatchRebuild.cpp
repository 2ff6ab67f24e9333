/*
 * Decodes a zstd frame straight from one mapped file into another, with the base file as the
 * decoder's prefix. RebuildPatchedFile clears the old output, maps both inputs and creates the new
 * file, and Rebuild then decodes into a writable view of it. A failed decode deletes the output
 * again.
 */
#include "install/delta/PatchRebuild.h"

#include <memory>

#include "base/UniqueHandle.h"
#include "zstd.h"

namespace {

struct DecoderDeleter {
  void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

// A whole open file mapped for reading; an empty file maps to nothing, with size 0.
struct ReadView {
  UniqueKernelHandle mapping;
  UniqueMappedView view;
  size_t size = 0;

  bool Open(HANDLE file) {
    LARGE_INTEGER length = {};
    // The bound keeps the cast lossless where size_t has 32 bits: there a file of 2 GiB or more is
    // refused.
    if (!GetFileSizeEx(file, &length) || length.QuadPart > SIZE_MAX / 2) return false;
    size = static_cast<size_t>(length.QuadPart);
    if (size == 0) return true;
    mapping.reset(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (mapping) view.reset(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
    return static_cast<bool>(view);
  }
};

bool Rebuild(const ReadView& base, const ReadView& patch, HANDLE target, size_t size) {
  if (size == 0 || patch.size == 0) return false;
  // Mapping the new, empty file at `size` also grows it to that length. The size goes in as two
  // halves: 0x180000000 is high 1, low 0x80000000.
  UniqueKernelHandle mapping(CreateFileMappingW(target, nullptr, PAGE_READWRITE,
                                                static_cast<DWORD>(uint64_t{size} >> 32),
                                                static_cast<DWORD>(size), nullptr));
  UniqueMappedView view(mapping ? MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, size)
                                : nullptr);
  const std::unique_ptr<ZSTD_DCtx, DecoderDeleter> decoder(ZSTD_createDCtx());
  if (!view || !decoder) return false;
  // An empty base has no view to refer to, so the frame is decoded without a prefix.
  if (base.size != 0 &&
      ZSTD_isError(ZSTD_DCtx_refPrefix(decoder.get(), base.view.get(), base.size))) {
    return false;
  }
  const size_t written =
      ZSTD_decompressDCtx(decoder.get(), view.get(), size, patch.view.get(), patch.size);
  // A frame that ends early is a failure, as the file already has its full length.
  return !ZSTD_isError(written) && written == size && FlushViewOfFile(view.get(), 0) != FALSE;
}

}  // namespace

bool RebuildPatchedFile(HANDLE base, HANDLE patch, const CHeldFile& folder,
                        const std::wstring& name, uint64_t size, CHeldFile& rebuilt) {
  ReadView baseView;
  ReadView patchView;
  // What an earlier attempt left goes first, whatever this one comes to.
  if (DeleteEntry(folder, name) != 0 || size > SIZE_MAX / 2 || !baseView.Open(base) ||
      !patchView.Open(patch) ||
      CreateEntry(folder, name, GENERIC_READ | GENERIC_WRITE, 0, rebuilt) != 0) {
    return false;
  }
  if (Rebuild(baseView, patchView, rebuilt.handle(), static_cast<size_t>(size))) return true;
  (void)DeleteHeld(rebuilt);
  return false;
}
