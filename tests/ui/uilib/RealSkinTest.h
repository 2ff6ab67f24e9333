// A test fixture with the real skin package of the running program built in a hidden host
// window at the update window's size.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/ui/uilib/HostWindow.h"
#include "tests/ui/uilib/EmbeddedSkinPackage.h"
#include "ui/uilib/SkinBuilder.h"
#include "ui/uilib/SkinSource.h"

namespace uitest {

class RealSkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = EmbeddedSkinPackage();
    ASSERT_FALSE(package_.empty());
    ASSERT_TRUE(UiLib::SetResourceZip(L"RESID:102", package_.data(), package_.size()));
    ASSERT_TRUE(host_.CreateHidden());
    root_ = builder_.Create(L"MainSkin.xml", &host_, &host_.manager);
    ASSERT_NE(root_, nullptr);
    host_.manager.AttachDialog(root_);
    root_->SetPos(RECT{0, 0, 680, 410});
  }
  void TearDown() override { UiLib::CloseResourceZip(); }

  std::string package_;
  HostWindow host_;
  UiLib::SkinBuilder builder_;
  UiLib::CControlUI* root_ = nullptr;
};

}  // namespace uitest
