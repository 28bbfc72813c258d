// The window preparation on its own thread, with the embedded skin: what it leaves for the first
// thread (the archive handed over, the planned pictures decoded), and that a plan naming what is
// not there still ends and leaves a toolkit that builds windows.
#include "ui/Preparation.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST_F(Preparation, APlanNamingWhatIsNotThereEndsAndLeavesAToolkitThatBuildsWindows) {
  struct Case {
    const char* what;
    bool archive;
    std::wstring layout;
    std::vector<std::wstring> images, shown;
  };
  const Case cases[] = {
      {"no such control", true, L"qvxdownloader.xml", {}, {L"nowhere"}},
      {"no such layout", true, L"missing.xml", {}, {L"start"}},
      {"no such picture", true, L"qvxdownloader.xml", {L"img/missing.png"}, {}},
      {"no archive", false, L"qvxdownloader.xml", {}, {L"start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::ResetResources();
    Prepare({c.archive ? skin_.data : nullptr, c.archive ? skin_.size : 0, c.layout, c.images, c.shown});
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
