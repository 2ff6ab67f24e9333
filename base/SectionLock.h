// A critical section with one owner, and the guard that holds it for a scope.
#pragma once

#include <windows.h>

class CriticalSection;

// Holds a critical section from CriticalSection::Lock() to the end of its scope.
class [[nodiscard]] SectionLock {
 public:
  ~SectionLock() { LeaveCriticalSection(m_section); }
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

 private:
  friend class CriticalSection;
  explicit SectionLock(CRITICAL_SECTION* section) : m_section(section) {
    EnterCriticalSection(section);
  }

  CRITICAL_SECTION* const m_section;
};

class CriticalSection {
 public:
  // 5000 spins before a waiter sleeps: the sections guard a few lines each, and a thread that
  // holds one is seldom descheduled.
  CriticalSection() { InitializeCriticalSectionAndSpinCount(&m_section, 5000); }
  ~CriticalSection() { DeleteCriticalSection(&m_section); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Enters the section; it is left when the answer goes out of scope. Dropping the answer
  // would leave it at once.
  [[nodiscard]] SectionLock Lock() { return SectionLock(&m_section); }

 private:
  CRITICAL_SECTION m_section;
};
