// The handle owners on real handles: each closes what it holds exactly once, hands it over on
// release and on a move, and tells its own empty value apart.
#include <windows.h>

#include <gtest/gtest.h>

#include <utility>

#include "base/SectionLock.h"
#include "base/UniqueHandle.h"

namespace {

// Asks the system about the handle's value itself: GetHandleInformation fails on a value that is
// not in the process's handle table, so FALSE reads as closed. Windows may give a closed value to
// the next handle created, so the answer holds only while nothing new has been opened since the
// close.
bool IsOpenKernelHandle(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

TEST(UniqueHandle, ResetClosesReleaseHandsOverMoveTransfers) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  UniqueKernelHandle first(raw);
  EXPECT_TRUE(first);

  UniqueKernelHandle second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), raw);
  EXPECT_TRUE(IsOpenKernelHandle(raw));

  HANDLE released = second.release();
  EXPECT_FALSE(second);
  EXPECT_TRUE(IsOpenKernelHandle(released)) << "release does not close";

  // The third owner takes the same value that raw still holds, which is why raw can be asked after
  // the reset.
  UniqueKernelHandle third(released);
  third.reset();
  EXPECT_FALSE(third);
  EXPECT_FALSE(IsOpenKernelHandle(raw)) << "reset closes";
}

TEST(UniqueHandle, AssigningClosesWhatWasHeld) {
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Both events exist before either is closed, so b cannot be given the value of a and make a
  // closed handle look open.
  HANDLE b = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    UniqueKernelHandle held(a);
    // The temporary dies at the end of this statement; b is still open afterwards only because the
    // move emptied it.
    held = UniqueKernelHandle(b);
    EXPECT_FALSE(IsOpenKernelHandle(a));
    EXPECT_TRUE(IsOpenKernelHandle(b));
  }
  EXPECT_FALSE(IsOpenKernelHandle(b)) << "the destructor closes";
}

TEST(UniqueHandle, FilesAreEmptyAsInvalidHandleValue) {
  UniqueFile none;
  EXPECT_EQ(none.get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(none);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, while CreateEventW and its like return
  // null, hence two different empty values.
  UniqueFile missing(CreateFileW(L"C:\\no such folder\\no such file", GENERIC_READ, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(missing) << "a failed open is empty, not a null handle to close";
  UniqueKernelHandle nothing;
  EXPECT_EQ(nothing.get(), nullptr);
}

TEST(UniqueHandle, GdiObjectsAndMemoryDcsAreDeleted) {
  HFONT rawFont =
      CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial");
  HBITMAP rawBitmap = CreateBitmap(4, 4, 1, 32, nullptr);
  HDC rawDc = CreateCompatibleDC(nullptr);
  // GetObjectType gives 0 for an invalid handle, so the kinds are checked first; otherwise a
  // failed creation would later pass for a deletion.
  ASSERT_EQ(GetObjectType(rawFont), static_cast<DWORD>(OBJ_FONT));
  ASSERT_EQ(GetObjectType(rawBitmap), static_cast<DWORD>(OBJ_BITMAP));
  ASSERT_EQ(GetObjectType(rawDc), static_cast<DWORD>(OBJ_MEMDC));
  {
    const UniqueFont font(rawFont);
    const UniqueBitmap bitmap(rawBitmap);
    const UniqueMemoryDc dc(rawDc);
  }
  EXPECT_EQ(GetObjectType(rawFont), 0u);
  EXPECT_EQ(GetObjectType(rawBitmap), 0u);
  EXPECT_EQ(GetObjectType(rawDc), 0u);
}

TEST(UniqueHandle, TypedViewUnmapsItsRecord) {
  const UniqueKernelHandle mapping(
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
  ASSERT_TRUE(mapping);
  DWORD* raw = static_cast<DWORD*>(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(raw, nullptr);
  {
    // The mapping's owner outlives this block, so the unmapping seen below comes from the view's
    // owner alone.
    const UniqueViewOf<DWORD> view(raw);
    *view.get() = 7;
    EXPECT_EQ(*raw, 7u);
  }
  MEMORY_BASIC_INFORMATION info = {};
  // VirtualQuery can describe an address that is no longer mapped, where reading through raw would
  // fault.
  ASSERT_NE(VirtualQuery(raw, &info, sizeof info), 0u);
  EXPECT_NE(info.State, static_cast<DWORD>(MEM_COMMIT)) << "the view is gone";
}

struct SharedCounter {
  CriticalSection section;
  long counter = 0;
};

// The addition is split into a read and a write on purpose: without the lock both threads could
// read 41 and both write 42, losing one.
DWORD WINAPI AddUnderLock(void* context) {
  auto* shared = static_cast<SharedCounter*>(context);
  for (int i = 0; i < 100000; ++i) {
    const SectionLock lock = shared->section.Lock();
    const long seen = shared->counter;
    // Gives the other thread every chance to come in between the read and the write.
    if (i % 1000 == 0) SwitchToThread();
    shared->counter = seen + 1;
  }
  return 0;
}

// Two threads add to one counter under the section; every addition counts.
TEST(SectionLock, HoldsTheSectionForItsScope) {
  SharedCounter shared;
  UniqueKernelHandle one(CreateThread(nullptr, 0, AddUnderLock, &shared, 0, nullptr));
  UniqueKernelHandle two(CreateThread(nullptr, 0, AddUnderLock, &shared, 0, nullptr));
  ASSERT_TRUE(one && two);
  const HANDLE both[] = {one.get(), two.get()};
  // Waits for both threads to end, so the counter can then be read without the section: 2 *
  // 100000.
  ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(shared.counter, 200000);
}

}  // namespace
