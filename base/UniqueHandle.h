// One owner for each Windows handle. Most handles are null when empty; file handles are
// INVALID_HANDLE_VALUE. The traits keep the two conventions apart.
#pragma once

#include <windows.h>

#include <bcrypt.h>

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

// Handles that are null when empty and go with one call taking the handle alone.
template <typename H, auto Close>
struct NullHandleTraits {
  using Handle = H;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { Close(h); }
};

// Kernel objects that are null when empty: processes, threads, events, sections...
using UniqueKernelHandle = UniqueHandle<NullHandleTraits<HANDLE, ::CloseHandle>>;

// Files and Toolhelp snapshots, which are INVALID_HANDLE_VALUE when empty.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) { ::CloseHandle(h); }
};
using UniqueFile = UniqueHandle<FileHandleTraits>;

// A directory search of FindFirstFileW, INVALID_HANDLE_VALUE when empty.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) { ::FindClose(h); }
};
using UniqueFind = UniqueHandle<FindHandleTraits>;

using UniqueRegKey = UniqueHandle<NullHandleTraits<HKEY, ::RegCloseKey>>;

// A mapped view, untyped or typed as the record it holds.
using UniqueMappedView = UniqueHandle<NullHandleTraits<void*, ::UnmapViewOfFile>>;
template <typename T>
using UniqueViewOf = UniqueHandle<NullHandleTraits<T*, ::UnmapViewOfFile>>;

using UniqueModule = UniqueHandle<NullHandleTraits<HMODULE, ::FreeLibrary>>;

// Memory the system allocated for the caller with LocalAlloc (security descriptors, ...).
using UniqueLocal = UniqueHandle<NullHandleTraits<HLOCAL, ::LocalFree>>;

// CNG objects: an algorithm provider, and the hashes and keys made from one.
struct AlgorithmHandleTraits {
  using Handle = BCRYPT_ALG_HANDLE;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { ::BCryptCloseAlgorithmProvider(h, 0); }
};
using UniqueAlgorithm = UniqueHandle<AlgorithmHandleTraits>;
using UniqueHash = UniqueHandle<NullHandleTraits<BCRYPT_HASH_HANDLE, ::BCryptDestroyHash>>;
using UniqueKey = UniqueHandle<NullHandleTraits<BCRYPT_KEY_HANDLE, ::BCryptDestroyKey>>;

// GDI objects of one kind, deleted with DeleteObject.
using UniqueFont = UniqueHandle<NullHandleTraits<HFONT, ::DeleteObject>>;
using UniqueBitmap = UniqueHandle<NullHandleTraits<HBITMAP, ::DeleteObject>>;

// Memory DCs made with CreateCompatibleDC. Whatever was selected into one must be selected out
// before it goes.
using UniqueMemoryDc = UniqueHandle<NullHandleTraits<HDC, ::DeleteDC>>;

// The screen's DC from GetDC(nullptr).
struct ScreenDcTraits {
  using Handle = HDC;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { ::ReleaseDC(nullptr, h); }
};
using UniqueScreenDc = UniqueHandle<ScreenDcTraits>;
