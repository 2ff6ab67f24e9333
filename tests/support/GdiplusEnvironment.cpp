// GDI+ runs for the whole test program: the toolkit decodes the skin's pictures with it.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/WindowProbe.h"

namespace {

class GdiplusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { session_ = std::make_unique<windowprobe::GdiplusSession>(); }
  void TearDown() override { session_.reset(); }

 private:
  std::unique_ptr<windowprobe::GdiplusSession> session_;
};

const ::testing::Environment* const kGdiplus =
    ::testing::AddGlobalTestEnvironment(new GdiplusEnvironment);

}  // namespace
