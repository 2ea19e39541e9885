// The loader of the libraries loaded on first use: which files it tries, in
// which order, and what it says when none of them loads.
#include "core/libs.h"
#include "core/platform.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace pelkin {
namespace {

// A directory removed with the object, holding files that are not libraries.
struct TempDir {
  std::string path;
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pelkin-libs-XXXXXX";
    path = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string write(const std::string& name, const std::string& content) const {
    const std::string file = path + "/" + name;
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
    return file;
  }
};

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Libs, MissingFileNamesTheFileAndTheLoadersReason) {
  const std::string file = "/nonexistent-pelkin-dir/libcurl.so.4";
  CurlLib lib{};
  std::string err;
  EXPECT_FALSE(loadCurl({file}, lib, err));
#if defined(__linux__)
  EXPECT_EQ(err, "cannot load libcurl: " + file + ": cannot open shared object file: No such file or directory");
#else
  EXPECT_EQ(err.rfind("cannot load libcurl: " + file + ": ", 0), 0u) << err;
#endif
}

TEST(Libs, FileThatIsNotALibrary) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string text = dir.write("libcrypto.so.3", std::string(200, 'x') + "\n");
  const std::string tiny = dir.write("libcurl.so.4", "hi\n");

  // The loader's own words, as it says them for each file.
  auto reasonFor = [](const std::string& file) {
    dlerror();
    EXPECT_EQ(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
    const char* why = dlerror();
    return std::string(why != nullptr ? why : "");
  };
  const std::string textReason = reasonFor(text), tinyReason = reasonFor(tiny);
  ASSERT_FALSE(textReason.empty());

  CryptoLib crypto{};
  std::string err;
  EXPECT_FALSE(loadCrypto({text}, crypto, err));
  EXPECT_EQ(err.rfind("cannot load libcrypto: " + text + ": ", 0), 0u) << err;
#if defined(__linux__)
  EXPECT_EQ(textReason, text + ": invalid ELF header");
  EXPECT_EQ(err, "cannot load libcrypto: " + text + ": invalid ELF header");
#else
  EXPECT_NE(err.find(textReason), std::string::npos) << err;
#endif

  // Every file tried is named, in order, each with its reason.
  CurlLib curl{};
  EXPECT_FALSE(loadCurl({tiny, text}, curl, err));
#if defined(__linux__)
  EXPECT_EQ(tinyReason, tiny + ": file too short");
  EXPECT_EQ(err, "cannot load libcurl: " + tiny + ": file too short; " + text + ": invalid ELF header");
#else
  EXPECT_LT(err.find(tiny + ": "), err.find(text + ": ")) << err;
  EXPECT_NE(err.find(tinyReason), std::string::npos) << err;
#endif
}

TEST(Libs, LibraryWithoutTheFunctions) {
#if defined(__APPLE__)
  const std::string other = "/usr/lib/libSystem.B.dylib";
#else
  const std::string other = "libm.so.6";
#endif
  CurlLib lib{};
  std::string err;
  EXPECT_FALSE(loadCurl({other}, lib, err));
  EXPECT_EQ(err, "cannot load libcurl: " + other + ": missing symbol curl_global_init");
}

TEST(Libs, NothingToTry) {
  CryptoLib lib{};
  std::string err;
  EXPECT_FALSE(loadCrypto({}, lib, err));
  EXPECT_EQ(err, "cannot load libcrypto: no file to try");
}

TEST(Libs, GoesOnToTheNextFile) {
  TempDir dir;
  const std::string bad = dir.write("libcurl.so.4", "not a library\n");
  std::vector<std::string> files = {"/nonexistent-pelkin-dir/libcurl.so.4", bad};
  for (const std::string& f : platform::curlLibraryFiles()) files.push_back(f);
  CurlLib lib{};
  std::string err = "untouched";
  ASSERT_TRUE(loadCurl(files, lib, err)) << err;
  EXPECT_EQ(err, "untouched");
  EXPECT_NE(lib.easy_strerror, nullptr);
  EXPECT_STREQ(lib.easy_strerror(CURLE_OK), "No error");
}

// The exact files CMake found come first, absolute, and they load.
TEST(Libs, ConfiguredFilesFirst) {
  const std::vector<std::string> curl = platform::curlLibraryFiles();
  const std::vector<std::string> crypto = platform::cryptoLibraryFiles();
  ASSERT_FALSE(curl.empty());
  ASSERT_FALSE(crypto.empty());
  EXPECT_EQ(curl[0][0], '/') << curl[0];
  EXPECT_EQ(crypto[0][0], '/') << crypto[0];
#if defined(__linux__)
  // The versioned soname, which a package update keeps, not the -dev symlink.
  EXPECT_TRUE(endsWith(curl[0], "/libcurl.so.4")) << curl[0];
  EXPECT_TRUE(endsWith(crypto[0], "/libcrypto.so.3")) << crypto[0];
#endif
  CurlLib c{};
  CryptoLib k{};
  std::string err;
  EXPECT_TRUE(loadCurl({curl[0]}, c, err)) << err;
  EXPECT_TRUE(loadCrypto({crypto[0]}, k, err)) << err;

  std::string why;
  EXPECT_NE(curlLib(why), nullptr) << why;
  EXPECT_NE(cryptoLib(why), nullptr) << why;
}

TEST(Libs, NeverTheUnversionedSystemLibcrypto) {
  for (const std::string& f : platform::cryptoLibraryFiles()) EXPECT_FALSE(platform::forbiddenLibrary(f)) << f;
  for (const std::string& f : platform::curlLibraryFiles()) EXPECT_FALSE(platform::forbiddenLibrary(f)) << f;
#if defined(__APPLE__)
  for (const char* f : {"/usr/lib/libcrypto.dylib", "libcrypto.dylib", "/usr/lib//libssl.dylib"}) {
    EXPECT_TRUE(platform::forbiddenLibrary(f)) << f;
  }
  EXPECT_FALSE(platform::forbiddenLibrary("/opt/homebrew/opt/openssl@3/lib/libcrypto.3.dylib"));
  // Refused without being opened (opening it would end this process).
  CryptoLib lib{};
  std::string err;
  EXPECT_FALSE(loadCrypto({"/usr/lib/libcrypto.dylib"}, lib, err));
  EXPECT_EQ(err,
            "cannot load libcrypto: /usr/lib/libcrypto.dylib: not loaded: the system stops a process that loads it");
#else
  EXPECT_FALSE(platform::forbiddenLibrary("/usr/lib/libcrypto.dylib"));
#endif
}

// On macOS a bare name is also looked for in the current directory: full
// paths only there. simdjson is loaded from its versioned file alone, since
// what is bound from it belongs to one release.
TEST(Libs, FileListsTryOnlyWhatTheyMayLoad) {
  for (const auto& files : {platform::curlLibraryFiles(), platform::cryptoLibraryFiles(), platform::zipLibraryFiles()}) {
    EXPECT_FALSE(files.empty());
#if defined(__APPLE__)
    for (const std::string& f : files) EXPECT_EQ(f[0], '/') << f;
#endif
  }
  // libsimdjson.so.14 or libsimdjson.26.dylib; nothing when it is linked in.
  for (const std::string& f : platform::simdjsonLibraryFiles()) {
    const std::string name = f.substr(f.rfind('/') + 1);
    const bool versioned = name.rfind("libsimdjson.so.", 0) == 0 ||
                           (name.rfind("libsimdjson.", 0) == 0 && endsWith(name, ".dylib") &&
                            std::isdigit(static_cast<unsigned char>(name[12])));
    EXPECT_EQ(f[0], '/') << f;
    EXPECT_TRUE(versioned) << f;
  }
  std::string err;
  EXPECT_TRUE(simdjsonReady(err)) << err;
}

}  // namespace
}  // namespace pelkin
