#include "install/delta/PatchRebuild.h"

#include <windows.h>

#include <memory>

#include "base/UniqueHandle.h"
#include "zstd.h"

namespace {

struct DecoderDeleter {
  void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

// A whole file mapped for reading; an empty file maps to nothing, with size 0.
struct ReadView {
  UniqueFile file;
  UniqueKernelHandle mapping;
  UniqueMappedView view;
  size_t size = 0;

  bool Open(const std::wstring& path) {
    file.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER length = {};
    if (!file || !GetFileSizeEx(file.get(), &length) || length.QuadPart > SIZE_MAX / 2) {
      return false;
    }
    size = static_cast<size_t>(length.QuadPart);
    if (size == 0) return true;
    mapping.reset(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (mapping) view.reset(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
    return static_cast<bool>(view);
  }
};

bool Rebuild(const ReadView& base, const ReadView& patch, const std::wstring& target, size_t size) {
  UniqueFile out(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out || size == 0 || patch.size == 0) return false;
  UniqueKernelHandle mapping(CreateFileMappingW(out.get(), nullptr, PAGE_READWRITE,
                                                static_cast<DWORD>(uint64_t{size} >> 32),
                                                static_cast<DWORD>(size), nullptr));
  UniqueMappedView view(mapping ? MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, size)
                                : nullptr);
  const std::unique_ptr<ZSTD_DCtx, DecoderDeleter> decoder(ZSTD_createDCtx());
  if (!view || !decoder) return false;
  if (base.size != 0 &&
      ZSTD_isError(ZSTD_DCtx_refPrefix(decoder.get(), base.view.get(), base.size))) {
    return false;
  }
  const size_t written =
      ZSTD_decompressDCtx(decoder.get(), view.get(), size, patch.view.get(), patch.size);
  return !ZSTD_isError(written) && written == size && FlushViewOfFile(view.get(), 0) != FALSE;
}

}  // namespace

bool RebuildPatchedFile(const std::wstring& base, const std::wstring& patch,
                        const std::wstring& target, uint64_t size) {
  ReadView baseView;
  ReadView patchView;
  const bool rebuilt = size <= SIZE_MAX / 2 && baseView.Open(base) && patchView.Open(patch) &&
                       Rebuild(baseView, patchView, target, static_cast<size_t>(size));
  if (!rebuilt) DeleteFileW(target.c_str());
  return rebuilt;
}
