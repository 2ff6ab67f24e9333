// The task record: its defaults, and copies that duplicate texts and share pointers.
#include "net/RequestTask.h"

#include "net/HttpTaskHandler.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

namespace {

// Pins down the values a new stRequestTask starts with, the widths of some fields, and what
// copying and moving do to it. FilledTask builds a record that differs from the defaults and
// ExpectSameFields compares two records member by member, so a value lost on the way shows up.
// Nothing here notices a new field by itself: it has to be added to the defaults test and to both
// helpers.
TEST(RequestTask, NewRecordHoldsTheDefaults) {
  const stRequestTask task;
  EXPECT_EQ(task.nMethod, 1);
  EXPECT_EQ(task.nProxyMode, 1);
  EXPECT_EQ(task.strProxyBypass, L"<local>");
  for (const std::wstring* text :
       {&task.strProxy, &task.strProxyUser, &task.strProxyPassword, &task.strUrl,
        &task.strUserAgent, &task.strHeaders, &task.strCookies}) {
    EXPECT_TRUE(text->empty());
  }
  EXPECT_EQ(task.nHeadersStart, 0u);
  EXPECT_EQ(task.nCookiesStart, 0u);
  EXPECT_EQ(task.pBody, nullptr);
  EXPECT_EQ(task.nBodyLength, 0u);
  EXPECT_EQ(task.nStreamLength, 0u);
  EXPECT_EQ(task.llCacheLifetime, 0);
  EXPECT_EQ(task.pUserData, nullptr);
  EXPECT_EQ(task.pManager, nullptr);
  EXPECT_EQ(task.pHandler, nullptr);
  EXPECT_EQ(task.nSendTimeout, 5000);
  EXPECT_EQ(task.nReceiveTimeout, 5000);
  EXPECT_EQ(task.nResolveTimeout, 0);
  EXPECT_EQ(task.nConnectTimeout, 5000);
  EXPECT_TRUE(task.bSync);
  EXPECT_TRUE(task.bUseCache);
  EXPECT_EQ(task.nResult, 0u);
}

// The checks happen while compiling, so a changed width stops the build. SUCCEED only gives the
// test something to report at run time.
TEST(RequestTask, FieldWidthsAreThoseOfTheRecord) {
  stRequestTask task;
  static_assert(sizeof(task.nMethod) == 4 && std::is_signed_v<decltype(task.nMethod)>);
  static_assert(sizeof(task.nHeadersStart) == 4 &&
                std::is_unsigned_v<decltype(task.nHeadersStart)>);
  static_assert(sizeof(task.llCacheLifetime) == 8);
  // Four bytes each: the flags are Windows BOOL values, not one-byte bool.
  static_assert(sizeof(task.bSync) == 4 && sizeof(task.bUseCache) == 4);
  static_assert(sizeof(task.nResult) == 4 && std::is_unsigned_v<decltype(task.nResult)>);
  SUCCEED();
}

// Each value differs from its default, so a copy that skipped a field would be caught. The
// exception is pManager, which stays null and is compared only as null.
stRequestTask FilledTask(const uint8_t* body, void* user, CHttpTaskHandler* handler) {
  stRequestTask task;
  task.nMethod = 2;
  task.nProxyMode = 3;
  task.strProxyBypass = L"*.local";
  task.strProxy = L"127.0.0.1:3128";
  task.strProxyUser = L"user";
  task.strProxyPassword = L"secret";
  task.strUrl = L"http://127.0.0.1:8080/Kivaro-1.2.zip?sig=1";
  task.strUserAgent = L"agent";
  task.strHeaders = L"X-A: 1\r\n";
  task.strCookies = L"c=1";
  task.nHeadersStart = 2;
  task.nCookiesStart = 1;
  task.pBody = body;
  task.nBodyLength = 3;
  task.nStreamLength = 4;
  // This is 2 to the power of 32, which needs 33 bits. Cut to 32 bits it would become 0, the
  // default, and the comparison would fail.
  task.llCacheLifetime = 0x100000000LL;
  task.pUserData = user;
  task.pHandler = handler;
  task.nSendTimeout = 1;
  task.nReceiveTimeout = 2;
  task.nResolveTimeout = 3;
  task.nConnectTimeout = 4;
  task.bSync = FALSE;
  task.bUseCache = FALSE;
  task.nResult = 12029;
  return task;
}

void ExpectSameFields(const stRequestTask& a, const stRequestTask& b) {
  EXPECT_EQ(a.nMethod, b.nMethod);
  EXPECT_EQ(a.nProxyMode, b.nProxyMode);
  EXPECT_EQ(a.strProxyBypass, b.strProxyBypass);
  EXPECT_EQ(a.strProxy, b.strProxy);
  EXPECT_EQ(a.strProxyUser, b.strProxyUser);
  EXPECT_EQ(a.strProxyPassword, b.strProxyPassword);
  EXPECT_EQ(a.strUrl, b.strUrl);
  EXPECT_EQ(a.strUserAgent, b.strUserAgent);
  EXPECT_EQ(a.strHeaders, b.strHeaders);
  EXPECT_EQ(a.strCookies, b.strCookies);
  EXPECT_EQ(a.nHeadersStart, b.nHeadersStart);
  EXPECT_EQ(a.nCookiesStart, b.nCookiesStart);
  EXPECT_EQ(a.pBody, b.pBody);
  EXPECT_EQ(a.nBodyLength, b.nBodyLength);
  EXPECT_EQ(a.nStreamLength, b.nStreamLength);
  EXPECT_EQ(a.llCacheLifetime, b.llCacheLifetime);
  EXPECT_EQ(a.pUserData, b.pUserData);
  EXPECT_EQ(a.pManager, b.pManager);
  EXPECT_EQ(a.pHandler, b.pHandler);
  EXPECT_EQ(a.nSendTimeout, b.nSendTimeout);
  EXPECT_EQ(a.nReceiveTimeout, b.nReceiveTimeout);
  EXPECT_EQ(a.nResolveTimeout, b.nResolveTimeout);
  EXPECT_EQ(a.nConnectTimeout, b.nConnectTimeout);
  EXPECT_EQ(a.bSync, b.bSync);
  EXPECT_EQ(a.bUseCache, b.bUseCache);
  EXPECT_EQ(a.nResult, b.nResult);
}

TEST(RequestTask, CopiesDuplicateTextsAndSharePointers) {
  static const uint8_t kBody[] = {1, 2, 3};
  int user = 0;
  // No handler object exists behind this pointer. It serves only as an address to compare, so
  // copying a task must not call or dereference its handler.
  CHttpTaskHandler* handler = reinterpret_cast<CHttpTaskHandler*>(&user);
  const stRequestTask original = FilledTask(kBody, &user, handler);

  stRequestTask constructed(original);
  stRequestTask assigned;
  assigned = original;
  // Construction and assignment are separate paths and both are checked. The comparison comes
  // first in the loop, because the edits below make the copy differ.
  for (stRequestTask* copy : {&constructed, &assigned}) {
    ExpectSameFields(*copy, original);
    // Deep: the copy's texts are its own storage, and changing them leaves the original.
    EXPECT_NE(copy->strUrl.data(), original.strUrl.data());
    // Writing one character changes the text's storage in place, so storage shared with the
    // original would show up as a changed first letter there.
    copy->strUrl[0] = L'X';
    copy->strProxyBypass.clear();
    EXPECT_EQ(original.strUrl[0], L'h');
    EXPECT_EQ(original.strProxyBypass, L"*.local");
  }
}

TEST(RequestTask, MovedRecordKeepsEveryField) {
  static const uint8_t kBody[] = {1, 2, 3};
  int user = 0;
  const stRequestTask original = FilledTask(kBody, &user, nullptr);
  // The move is made from a second copy, since the texts of a moved-from record have no specified
  // content and could not be compared with.
  stRequestTask source(original);
  stRequestTask moved(std::move(source));
  ExpectSameFields(moved, original);
}

}  // namespace
