// One owner for each Windows handle. Most handles are null when empty; file handles are
// INVALID_HANDLE_VALUE. The traits keep the two conventions apart.
#pragma once

#include <windows.h>

template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;
  UniqueHandle() = default;
  explicit UniqueHandle(Handle h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  Handle get() const { return h_; }
  explicit operator bool() const { return h_ != Traits::invalid(); }
  Handle release() {
    Handle h = h_;
    h_ = Traits::invalid();
    return h;
  }
  void reset(Handle h = Traits::invalid()) {
    if (h_ != Traits::invalid()) Traits::close(h_);
    h_ = h;
  }

 private:
  Handle h_ = Traits::invalid();
};

// Kernel objects that are null when empty: processes, threads, events, sections, snapshots...
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { ::CloseHandle(h); }
};
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;

// Files and Toolhelp snapshots, which are INVALID_HANDLE_VALUE when empty.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) { ::CloseHandle(h); }
};
using UniqueFile = UniqueHandle<FileHandleTraits>;

struct RegKeyTraits {
  using Handle = HKEY;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { ::RegCloseKey(h); }
};
using UniqueRegKey = UniqueHandle<RegKeyTraits>;

// A mapped view, untyped or typed as the record it holds.
template <typename T = void>
struct MappedViewTraits {
  using Handle = T*;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { ::UnmapViewOfFile(h); }
};
using UniqueMappedView = UniqueHandle<MappedViewTraits<>>;
template <typename T>
using UniqueViewOf = UniqueHandle<MappedViewTraits<T>>;

struct ModuleTraits {
  using Handle = HMODULE;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { ::FreeLibrary(h); }
};
using UniqueModule = UniqueHandle<ModuleTraits>;

// GDI objects of one kind (fonts, bitmaps, brushes...), deleted with DeleteObject.
template <typename T>
struct GdiObjectTraits {
  using Handle = T;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { ::DeleteObject(h); }
};
using UniqueFont = UniqueHandle<GdiObjectTraits<HFONT>>;
using UniqueBitmap = UniqueHandle<GdiObjectTraits<HBITMAP>>;

// Memory DCs made with CreateCompatibleDC. Whatever was selected into one must be selected out
// before it goes.
struct MemoryDcTraits {
  using Handle = HDC;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { ::DeleteDC(h); }
};
using UniqueMemoryDc = UniqueHandle<MemoryDcTraits>;

// The screen's DC from GetDC(nullptr).
struct ScreenDcTraits {
  using Handle = HDC;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { ::ReleaseDC(nullptr, h); }
};
using UniqueScreenDc = UniqueHandle<ScreenDcTraits>;
