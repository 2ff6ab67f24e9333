/*
 * Opening and closing both go through Attach, which closes the handle held before and stores the
 * new one, null included.
 */
#include "net/HttpHandle.h"

CHttpHandle::~CHttpHandle() { Close(); }

void CHttpHandle::Close() { Attach(nullptr); }

void CHttpHandle::Attach(HINTERNET handle) {
  if (m_hInternet) ::WinHttpCloseHandle(m_hInternet);
  m_hInternet = handle;
}

uint32_t CHttpSession::Open(const wchar_t* agent, DWORD accessType, const wchar_t* proxy,
                            const wchar_t* bypass) {
  Attach(::WinHttpOpen(agent, accessType, proxy, bypass, 0));
  return Handle() ? 0 : ::GetLastError();
}
