/*
 * Checks where the toolkit reads its skin files from. With neither a folder nor an archive set,
 * nothing is found. A folder set by SetResourcePath serves names written with either slash. Once
 * SetResourceZip accepts an archive, only the archive serves, and a rejected buffer drops back to
 * the folder. Fixtures come from the test binary's own resources and from a per-process folder
 * under the temp path, and TearDown resets the sources after each test.
 */
#include "ui/Resources.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Copies an RCDATA resource of the test binary, found by id, into a vector.
std::vector<uint8_t> Fixture(int id) {
  HRSRC info = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  const auto* data = static_cast<const uint8_t*>(::LockResource(::LoadResource(nullptr, info)));
  return std::vector<uint8_t>(data, data + ::SizeofResource(nullptr, info));
}

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  // The process id keeps concurrent runs from sharing a folder.
  std::wstring folder = std::wstring(temp) + L"qvx_ui_resources_" + std::to_wstring(::GetCurrentProcessId());
  std::filesystem::create_directories(std::filesystem::path(folder) / L"img");
  // The same text sits both at the folder root and under img, so the archive test can tell which
  // copy was read.
  std::ofstream(std::filesystem::path(folder) / L"img" / L"hello.txt", std::ios::binary) << "from disk";
  std::ofstream(std::filesystem::path(folder) / L"hello.txt", std::ios::binary) << "from disk";
  return folder;
}

class Resources : public testing::Test {
 protected:
  void TearDown() override { ui::ResetResources(); }
};

TEST_F(Resources, FolderServesWhileNoArchiveIsSet) {
  // Resets first as well, since another test in the binary may have left a source set.
  ui::ResetResources();
  std::vector<uint8_t> out;
  // No source at all: nothing exists, and the current directory is never consulted.
  EXPECT_FALSE(ui::ResourceExists(L"hello.txt"));
  EXPECT_FALSE(ui::ReadResource(L"hello.txt", out));

  const std::wstring folder = TempFolder();
  // The same file is found with and without a trailing backslash on the folder, and with either
  // separator in the name.
  for (const std::wstring& path : {folder, folder + L"\\"}) {
    ui::SetResourcePath(path);
    for (const wchar_t* name : {L"img/hello.txt", L"img\\hello.txt"}) {
      EXPECT_TRUE(ui::ResourceExists(name));
      ASSERT_TRUE(ui::ReadResource(name, out));
      EXPECT_EQ(std::string(out.begin(), out.end()), "from disk");
    }
    EXPECT_FALSE(ui::ResourceExists(L"img"));  // a folder is no resource
    EXPECT_FALSE(ui::ResourceExists(L"missing.png"));
    EXPECT_FALSE(ui::ReadResource(L"missing.png", out));
  }
  std::filesystem::remove_all(folder);
}

TEST_F(Resources, ArchiveServesAloneOnceSet) {
  const std::wstring folder = TempFolder();
  ui::SetResourcePath(folder);
  // Being static, the fixture is read from the resources only once.
  static const std::vector<uint8_t> zip = Fixture(305);
  ASSERT_TRUE(ui::SetResourceZip(zip.data(), zip.size()));
  std::vector<uint8_t> out;
  // The archive answers names written with backslashes too.
  ASSERT_TRUE(ui::ReadResource(L"img\\bytes.bin", out));
  EXPECT_EQ(out.size(), 1000u);
  ASSERT_TRUE(ui::ReadResource(L"hello.txt", out));
  EXPECT_EQ(std::string(out.begin(), out.begin() + 12), "Hello, skin!");
  // The file beside it on disk is not read once there is an archive.
  EXPECT_FALSE(ui::ResourceExists(L"img/hello.txt"));
  EXPECT_FALSE(ui::ReadResource(L"img/hello.txt", out));

  // A buffer that is no archive leaves the toolkit without one.
  const char junk[] = "not a zip";
  EXPECT_FALSE(ui::SetResourceZip(junk, sizeof(junk)));
  EXPECT_FALSE(ui::ResourceExists(L"img/bytes.bin"));
  // The folder set earlier is still in place, so after a rejected archive it serves again.
  EXPECT_TRUE(ui::ResourceExists(L"img/hello.txt"));  // back to the folder
  std::filesystem::remove_all(folder);
}

TEST_F(Resources, ResourceModuleDefaultsToTheProcess) {
  // Before any SetResourceInstance, the module is the process's own executable.
  EXPECT_EQ(ui::GetResourceInstance(), ::GetModuleHandleW(nullptr));
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  ui::SetResourceInstance(kernel);
  EXPECT_EQ(ui::GetResourceInstance(), kernel);
}

}  // namespace
