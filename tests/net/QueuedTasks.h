// A dispatcher for queued-task tests, with the recording manager and handler around it, and the
// host names that make distinct connections on the one local server.
#pragma once

#include "net/Connection.h"
#include "net/HttpDispatcher.h"
#include "tests/net/EngineRecorder.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// "localhost" with the letters of `n`'s set bits in capitals: the same server, but a host name
// of its own, which the dispatcher compares case-sensitively. Up to 512 names.
inline std::wstring LocalHostName(int n) {
  std::wstring host = L"localhost";
  for (size_t i = 0; i < host.size(); ++i) {
    if ((n >> i) & 1) host[i] = static_cast<wchar_t>(towupper(host[i]));
  }
  return host;
}

inline std::wstring UrlOnHost(int n, const std::wstring& path) {
  return L"http://" + LocalHostName(n) + L":" + std::to_wstring(TestServer::HttpPort()) + path;
}

class QueuedTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestServer::Ready()) << TestServer::Problem();
    manager.dispatcher = dispatcher.get();
  }

  // Queues a task for `url` with `key` as its user data.
  void Submit(int key, const std::wstring& url, CHttpTaskHandler* taskHandler = nullptr) {
    stRequestTask task;
    task.strUrl = url;
    task.bSync = FALSE;
    task.pUserData = TaskKey(key);
    task.pHandler = taskHandler ? taskHandler : &handler;
    ASSERT_TRUE(manager.Request(&task));
  }

  CConnection* ConnectionOf(int host) {
    return dispatcher->FindConnection(LocalHostName(host).c_str(), TestServer::HttpPort());
  }

  // Declared in this order so that the dispatcher, whose threads report to the manager and the
  // handler, goes first.
  TraceHandler handler;
  RecordingManager manager;
  std::unique_ptr<CHttpDispatcher> dispatcher = std::make_unique<CHttpDispatcher>();
};
