/*
 * Loads libcurl, libcrypto and libzip at run time with dlopen and fills structs of function
 * pointers from them. loadFirst tries the candidate files in order and keeps the first one where
 * every needed symbol binds. For each file that fails it adds a reason to a single error message.
 * curlLib, cryptoLib and zipLib wrap loading in loadOnce, so the work runs on the first call and
 * later calls reuse its result, whether that is success or the error text. loadSymbols serves
 * callers that want raw addresses looked up by name.
 */
#include "core/libs.h"

#include "core/platform.h"

#include <dlfcn.h>

namespace pelkin {

namespace {

// Why `file` did not load, without the file name the loader may put first
// ("x.so: cannot open shared object file: ..."), since we name it ourselves.
std::string loaderReason(const std::string& file) {
  // dlerror returns the last error and clears it, so this has to run right after the failed
  // dlopen. For file "x.so", the reason "x.so: cannot open shared object file" becomes "cannot
  // open shared object file". The size check makes sure some text follows the prefix.
  const char* why = dlerror();
  std::string reason = why != nullptr ? why : "unknown reason";
  if (reason.size() > file.size() + 2 && reason.compare(0, file.size(), file) == 0 &&
      reason.compare(file.size(), 2, ": ") == 0) {
    reason.erase(0, file.size() + 2);
  }
  return reason;
}

template <class Fn>
bool bind(void* lib, const char* name, Fn& fn, std::string& missing) {
  // When the symbol is missing, its name goes into missing. Callers chain these calls with &&, so
  // the first missing name stops the chain and is the one reported.
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  if (fn == nullptr) missing = name;
  return fn != nullptr;
}

// Opens each of `files` in turn until `bindAll` finds every function in one.
// `what` names the library in the error ("libcurl").
template <class BindAll>
bool loadFirst(const char* what, const std::vector<std::string>& files, BindAll bindAll, std::string& err) {
  std::string tried;
  auto note = [&tried](const std::string& file, const std::string& reason) {
    if (!tried.empty()) tried += "; ";
    tried += file + ": " + reason;
  };
  for (const std::string& file : files) {
    if (platform::forbiddenLibrary(file)) {
      note(file, "not loaded: the system stops a process that loads it");
      continue;
    }
    // Clearing first means loaderReason reports this dlopen's error. RTLD_NOW makes unresolved
    // dependencies fail here rather than at a later call.
    dlerror();  // clear an earlier error
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      note(file, loaderReason(file));
      continue;
    }
    std::string missing;
    // A handle that binds everything is never closed, because the bound pointers point into it. A
    // handle missing a symbol is closed before the next file is tried.
    if (bindAll(h, missing)) return true;
    note(file, "missing symbol " + missing);
    dlclose(h);
  }
  // An example message: "cannot load libcurl: a.so: missing symbol curl_url; b.so: ...". An empty
  // list of files gives "no file to try".
  err = std::string("cannot load ") + what + ": " + (tried.empty() ? "no file to try" : tried);
  return false;
}

// A library loaded on the first call and remembered, good or bad: the
// static `lib` filled by `load`, which returns whether it worked and sets
// the reason when not.
template <class Lib, class Load>
const Lib* loadOnce(Lib& lib, std::string& err, Load load) {
  struct Loaded {
    bool ok = false;
    std::string err;
  };
  // A function-local static is initialised exactly once per instantiation, and each caller passes
  // a distinct lambda type, so each library gets its own state. A failure is kept and never
  // retried.
  static const Loaded state = [&] {
    Loaded s;
    s.ok = load(lib, s.err);
    return s;
  }();
  if (!state.ok) {
    err = state.err;
    return nullptr;
  }
  return &lib;
}

}  // namespace

bool loadCurl(const std::vector<std::string>& files, CurlLib& lib, std::string& err) {
  return loadFirst(
      "libcurl", files,
      [&lib](void* h, std::string& m) {
        // Every listed function must bind for this file to be accepted; the first one that does
        // not bind rejects the file.
        return bind(h, "curl_global_init", lib.global_init, m) && bind(h, "curl_easy_init", lib.easy_init, m) &&
               bind(h, "curl_easy_setopt", lib.easy_setopt, m) &&
               bind(h, "curl_easy_perform", lib.easy_perform, m) &&
               bind(h, "curl_easy_getinfo", lib.easy_getinfo, m) &&
               bind(h, "curl_easy_cleanup", lib.easy_cleanup, m) &&
               bind(h, "curl_easy_strerror", lib.easy_strerror, m) &&
               bind(h, "curl_slist_append", lib.slist_append, m) &&
               bind(h, "curl_slist_free_all", lib.slist_free_all, m) && bind(h, "curl_url", lib.url, m) &&
               bind(h, "curl_url_set", lib.url_set, m) && bind(h, "curl_url_get", lib.url_get, m) &&
               bind(h, "curl_url_cleanup", lib.url_cleanup, m) && bind(h, "curl_free", lib.free, m);
      },
      err);
}

bool loadCrypto(const std::vector<std::string>& files, CryptoLib& lib, std::string& err) {
  return loadFirst(
      "libcrypto", files,
      [&lib](void* h, std::string& m) {
        return bind(h, "d2i_X509", lib.d2i_X509, m) && bind(h, "i2d_X509", lib.i2d_X509, m) &&
               bind(h, "X509_free", lib.X509_free, m);
      },
      err);
}

const CurlLib* curlLib(std::string& err) {
  static CurlLib lib;
  return loadOnce(lib, err, [](CurlLib& l, std::string& why) {
    if (!loadCurl(platform::curlLibraryFiles(), l, why)) return false;
    // Because loadOnce runs this once, curl_global_init is called at most once. If it fails, that
    // counts as a failed load and later calls see the same error.
    if (l.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) return true;
    why = "cannot initialise libcurl";
    return false;
  });
}

const CryptoLib* cryptoLib(std::string& err) {
  static CryptoLib lib;
  return loadOnce(lib, err, [](CryptoLib& l, std::string& why) {
    return loadCrypto(platform::cryptoLibraryFiles(), l, why);
  });
}

bool loadSymbols(const char* what, const std::vector<std::string>& files, const std::vector<const char*>& names,
                 std::vector<void*>& addresses, std::string& err) {
  return loadFirst(
      what, files,
      [&](void* h, std::string& m) {
        // The addresses are reset for each file tried, so binds left over from an earlier file
        // that failed part-way never remain. addresses[i] matches names[i].
        addresses.assign(names.size(), nullptr);
        for (size_t i = 0; i < names.size(); i++) {
          if (!bind(h, names[i], addresses[i], m)) return false;
        }
        return true;
      },
      err);
}

#if !PELKIN_SIMDJSON_ON_DEMAND
// Linked in: nothing to load (json_library.cpp stands in otherwise).
bool simdjsonReady(std::string&) { return true; }
#endif

// Unlike curlLib, no setup step follows binding; the loader is inlined rather than given its own
// load function.
const ZipLib* zipLib(std::string& err) {
  static ZipLib lib;
  return loadOnce(lib, err, [](ZipLib& l, std::string& why) {
    return loadFirst(
        "libzip", platform::zipLibraryFiles(),
        [&l](void* h, std::string& m) {
          return bind(h, "zip_open", l.open, m) && bind(h, "zip_get_num_entries", l.get_num_entries, m) &&
                 bind(h, "zip_get_name", l.get_name, m) && bind(h, "zip_fopen_index", l.fopen_index, m) &&
                 bind(h, "zip_fread", l.fread, m) && bind(h, "zip_fclose", l.fclose, m) &&
                 bind(h, "zip_discard", l.discard, m) && bind(h, "zip_get_error", l.get_error, m) &&
                 bind(h, "zip_file_get_error", l.file_get_error, m) &&
                 bind(h, "zip_error_init_with_code", l.error_init_with_code, m) &&
                 bind(h, "zip_error_strerror", l.error_strerror, m) && bind(h, "zip_error_fini", l.error_fini, m);
        },
        why);
  });
}

}  // namespace pelkin
