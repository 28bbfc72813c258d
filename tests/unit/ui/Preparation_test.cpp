// The window preparation on its own thread, with the embedded skin: what it leaves for the first
// thread (the archive handed over, the planned pictures decoded), and that a plan naming what is
// not there, or a step that fails, still ends and leaves a toolkit that builds windows.
#include "ui/Preparation.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../QVXDownloader/LogCapture.h"
#include "ui/Host.h"
#include "ui/Render.h"
#include "ui/Resources.h"

namespace {

struct Archive {
  const void* data = nullptr;
  size_t size = 0;
};

Archive EmbeddedSkin() {
  HRSRC info = ::FindResourceW(nullptr, MAKEINTRESOURCEW(133), L"ZIPRES");
  if (info == nullptr) return {};
  return {::LockResource(::LoadResource(nullptr, info)), ::SizeofResource(nullptr, info)};
}

void Prepare(ui::PreparationPlan plan) {
  ui::StartPreparation(std::move(plan));
  ui::ReadyThreadForWindows();
  ui::FinishPreparation();
}

class Preparation : public testing::Test {
 protected:
  void SetUp() override {
    skin_ = EmbeddedSkin();
    ASSERT_NE(skin_.data, nullptr);
    ui::ResetResources();
  }
  void TearDown() override { ui::ResetResources(); }
  Archive skin_;
};

TEST_F(Preparation, HandsOverTheArchiveWithThePlannedPictureDecoded) {
  // No other test of this binary draws this picture: only the preparation can have decoded it.
  const std::wstring picture = L"img/bkg/default/bkg2.png";
  Prepare({skin_.data, skin_.size, L"qvxdownloader.xml", {picture}, {L"start"}});
  EXPECT_TRUE(ui::ResourceExists(L"qvxdownloader.xml"));
  // With the archive gone, only a picture already decoded can still be had.
  ui::ResetResources();
  Gdiplus::Bitmap* image = ui::GetImage(picture);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetWidth(), 462u);
  EXPECT_EQ(image->GetHeight(), 312u);
}

TEST_F(Preparation, APlanNamingWhatIsNotThereOrAFailingStepEndsAndLeavesAToolkitThatBuildsWindows) {
  struct Case {
    const char* what;
    bool archive;
    std::wstring layout;
    std::vector<std::wstring> images, shown;
    const char* fault = "";    // QVX_TEST_PREPARATION_FAULT
    std::string failure = "";  // the preparation's error line
  };
  const Case cases[] = {
      {"no such control", true, L"qvxdownloader.xml", {}, {L"nowhere"}},
      {"no such layout", true, L"missing.xml", {}, {L"start"}},
      {"no such picture", true, L"qvxdownloader.xml", {L"img/missing.png"}, {}},
      {"no archive", false, L"qvxdownloader.xml", {}, {L"start"}},
      {"out of memory", true, L"qvxdownloader.xml", {}, {L"start"}, "bad_alloc",
       "Error the window's preparation failed: out of memory"},
      {"a step that fails", true, L"qvxdownloader.xml", {}, {L"start"}, "runtime_error",
       "Error the window's preparation failed: a step failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::ResetResources();
    _putenv_s("QVX_TEST_PREPARATION_FAULT", c.fault);  // empty: no such variable
    const std::vector<testlog::Line> lines = testlog::Capture(
        [&] { Prepare({c.archive ? skin_.data : nullptr, c.archive ? skin_.size : 0, c.layout, c.images, c.shown}); });
    _putenv_s("QVX_TEST_PREPARATION_FAULT", "");
    std::vector<std::string> failures;
    for (const std::string& text : testlog::Texts(lines))
      if (text.find("preparation") != std::string::npos) failures.push_back(text);
    EXPECT_EQ(failures, c.failure.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.failure});
    EXPECT_EQ(ui::ResourceExists(L"qvxdownloader.xml"), c.archive);
    ASSERT_TRUE(ui::SetResourceZip(skin_.data, skin_.size));
    ui::Host host(96);
    ASSERT_TRUE(host.LoadLayout(L"qvxdownloader.xml"));
    host.FindControl(L"start")->SetVisible(true);
    auto canvas = host.RenderToCanvas();
    ASSERT_TRUE(canvas);
    // The install button's blue is where the layout puts it.
    EXPECT_EQ(canvas->Pixel(168, 252), 0xFF0E6EFFu);
  }
}

}  // namespace
