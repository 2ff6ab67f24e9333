// Owners of WinHTTP handles. Each closes its handle when it goes away; owners are not copied.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstdint>

class CHttpHandle {
 public:
  CHttpHandle() = default;
  explicit CHttpHandle(HINTERNET handle) : m_hInternet(handle) {}
  CHttpHandle(const CHttpHandle&) = delete;
  CHttpHandle& operator=(const CHttpHandle&) = delete;
  virtual ~CHttpHandle();

  HINTERNET Handle() const { return m_hInternet; }
  // Closes the handle now (the destructor then has nothing left to close).
  void Close();

 protected:
  // Takes `handle` over, closing the one held before.
  void Attach(HINTERNET handle);

 private:
  HINTERNET m_hInternet = nullptr;
};

// A session handle from WinHttpOpen.
class CHttpSession : public CHttpHandle {
 public:
  // Opens the session (closing one held before). Answers 0 or the error; a failure leaves the
  // handle null, and the calls made on it fail.
  [[nodiscard]] uint32_t Open(const wchar_t* agent, DWORD accessType, const wchar_t* proxy,
                              const wchar_t* bypass);
};
