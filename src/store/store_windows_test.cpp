// The store on Windows: secrets sealed by the data protection API for the
// user, and the home under %AppData% wherever the profile lives.
#include <windows.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <wincrypt.h>

#include <optional>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "store/store_test.hpp"
#include "testing/support/support.hpp"

namespace orvanta::store {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::EnvVar;
using orvanta::testing::ReadAll;
using orvanta::testing::WriteAll;

// Sets %AppData% (wide, so that any profile name survives) until the end of
// the scope.
class AppDataVar {
 public:
  explicit AppDataVar(const std::wstring& value) {
    if (const wchar_t* old = _wgetenv(L"AppData")) old_ = old;
    _wputenv_s(L"AppData", value.c_str());
  }
  ~AppDataVar() { _wputenv_s(L"AppData", old_ ? old_->c_str() : L""); }
  AppDataVar(const AppDataVar&) = delete;
  AppDataVar& operator=(const AppDataVar&) = delete;

 private:
  std::optional<std::wstring> old_;
};

// Data sealed for this user by the data protection API with the given
// entropy (none when empty).
std::string seal(std::string_view plain, std::string entropy) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB extra{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(entropy.data())};
  DATA_BLOB out{};
  EXPECT_TRUE(CryptProtectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                               0, &out));
  std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

// What the data protection API opens of `sealed` with no entropy; nullopt
// when it does not open.
std::optional<std::string> unseal(std::string_view sealed) {
  DATA_BLOB in{static_cast<DWORD>(sealed.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return std::nullopt;
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return plain;
}

TEST_F(StoreTest, SecretsAreSealedForTheUserByTheSystem) {
  ASSERT_TRUE(SaveSecrets(home_, "site-refresh", "ms-refresh"));
  const std::string file = ReadAll(home_ / "secrets.bin");
  EXPECT_EQ(file.find("site-refresh"), std::string::npos) << "stored in the clear";
  EXPECT_EQ(unseal(file).value_or("?"),
            R"({"refreshToken":"site-refresh","microsoftRefresh":"ms-refresh"})");
}

// A blob the system sealed under other terms (here: other entropy, as another
// program or user would have) or one that was damaged does not open.
TEST_F(StoreTest, ForeignOrDamagedSecretsFailToLoad) {
  const std::string plain = R"({"refreshToken":"site-refresh"})";
  std::string damaged = seal(plain, "");
  damaged[damaged.size() - 3] ^= 0x40;
  struct Case {
    std::string name, file;
  };
  const std::vector<Case> cases = {
      {"other entropy", seal(plain, "another program")},
      {"damaged", damaged},
      {"cut short", seal(plain, "").substr(0, 40)},
  };
  WriteAll(home_ / "secrets.bin", seal(plain, ""));
  auto mine = LoadSecrets(home_);
  ASSERT_TRUE(mine) << mine.error().What();
  EXPECT_EQ(mine->RefreshToken, "site-refresh");
  for (const auto& c : cases) {
    WriteAll(home_ / "secrets.bin", c.file);
    auto s = LoadSecrets(home_);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().What().find("site-"), std::string::npos)
        << c.name << ": " << s.error().What();
  }
}

// The home under %AppData% for profiles with a Cyrillic name and for
// profiles deep enough to pass the old 260-character limit: settings and
// secrets make the round trip there.
TEST_F(StoreTest, HomeUnderAppDataWhereverTheProfileIs) {
  EnvVar unset("ORVANTA_LAUNCHER_HOME", std::nullopt);
  fs::path deep = root_;
  while (deep.native().size() < 300) deep /= L"profile-folder-with-a-long-name";
  struct Case {
    std::string name;
    fs::path appData;
  };
  const std::vector<Case> cases = {
      {"plain", root_ / L"Users\\Player\\AppData\\Roaming"},
      {"cyrillic", root_ / L"Users\\\u0418\u0433\u0440\u043e\u043a\\AppData\\Roaming"},
      {"longer than 260 characters", deep / L"AppData\\Roaming"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppDataVar appData(c.appData.native());
    auto home = Home();
    ASSERT_TRUE(home) << home.error().What();
    EXPECT_EQ(*home, c.appData / L"Orvanta");
    EXPECT_TRUE(fs::is_directory(*home));
    const Settings want{"https://a.test", "C:\\Java\\bin\\java.exe", "", true, 4096, false};
    auto st = SaveSettings(*home, want);
    ASSERT_TRUE(st) << st.error().What();
    Settings back = LoadSettings(*home, kSite);
    EXPECT_EQ(back.APIBase, want.APIBase);
    EXPECT_EQ(back.Java8, want.Java8);
    EXPECT_EQ(back.MemoryMB, want.MemoryMB);
    st = SaveSecrets(*home, "site-refresh", "ms-refresh");
    ASSERT_TRUE(st) << st.error().What();
    auto secrets = LoadSecrets(*home);
    ASSERT_TRUE(secrets) << secrets.error().What();
    EXPECT_EQ(secrets->RefreshToken, "site-refresh");
    EXPECT_EQ(secrets->MicrosoftRefresh, "ms-refresh");
  }
}

TEST_F(StoreTest, HomeWithoutAppDataIsAnError) {
  EnvVar unset("ORVANTA_LAUNCHER_HOME", std::nullopt);
  AppDataVar appData(L"");
  auto home = Home();
  ASSERT_FALSE(home);
  EXPECT_EQ(home.error().What(), "%AppData% is not defined");
}

}  // namespace
}  // namespace orvanta::store
