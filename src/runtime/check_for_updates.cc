// The update check: one HTTPS GET to the package index's JSON interface.
//
// The index address is a setting (VIRELOC_UPDATE_INDEX_URL in the
// environment, else the address the library was built with); it must be
// https, except plain http on 127.0.0.1, which serves local tests; the
// address is parsed (libcurl's URL parser) and judged on its scheme and host,
// and one with user information is refused. Certificate
// and host checks stay on, redirects are not followed, the reply is capped and
// the version text must look like a version before it is printed; what a
// message quotes of the reply is bounded and escaped.
#include <curl/curl.h>

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/init_vireloc.hh"
#include "vireloc/runtime/printable_text.hh"

#ifndef VIRELOC_UPDATE_INDEX_URL
#define VIRELOC_UPDATE_INDEX_URL ""
#endif

namespace {

constexpr const char *package_name = "Vireloc";
constexpr size_t max_reply_bytes = 1 << 20;

struct Reply {
  std::string text;
  bool too_long = false;
};

size_t write_callback(char *data, size_t size, size_t count, void *target)
{
  auto *reply = static_cast<Reply *>(target);
  const size_t n = size * count;
  if (reply->text.size() + n > max_reply_bytes) {
    reply->too_long = true;
    return 0;  // makes libcurl abort the transfer
  }
  reply->text.append(data, n);
  return n;
}

std::string index_address()
{
  const char *env = std::getenv("VIRELOC_UPDATE_INDEX_URL");
  std::string address = env ? env : VIRELOC_UPDATE_INDEX_URL;
  while (!address.empty() && address.back() == '/')
    address.pop_back();
  return address;
}

// The index address parsed by libcurl's own URL parser; what the transfer
// will do is decided on the parsed scheme and host, never on the text's
// prefix. An address with user information (user:password@) is refused: it
// would hide the real host from a reader and send the text as credentials.
struct IndexAddress {
  std::string url;       // the request's address, "" when refused
  std::string scheme;    // "https", or "http" to the loopback address only
  std::string refusal;   // why the address was refused
};

IndexAddress parse_index_address(const std::string &address)
{
  IndexAddress out;
  CURLU *u = curl_url();
  if (!u) {
    out.refusal = "the address could not be parsed";
    return out;
  }
  auto part = [u](CURLUPart which) {
    char *text = nullptr;
    std::string value;
    if (curl_url_get(u, which, &text, 0) == CURLUE_OK && text)
      value = text;
    curl_free(text);
    return value;
  };
  if (curl_url_set(u, CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    out.refusal = "the address could not be parsed";
  } else {
    const std::string scheme = part(CURLUPART_SCHEME), host = part(CURLUPART_HOST);
    if (!part(CURLUPART_USER).empty() || !part(CURLUPART_PASSWORD).empty() || !part(CURLUPART_OPTIONS).empty())
      out.refusal = "the address must not carry user information";
    else if (!part(CURLUPART_QUERY).empty() || !part(CURLUPART_FRAGMENT).empty())
      out.refusal = "the address must not carry a query or a fragment";
    else if (!(scheme == "https" || (scheme == "http" && host == "127.0.0.1")))
      out.refusal = "the package index address must use https";
    else {
      std::string path = part(CURLUPART_PATH);
      while (!path.empty() && path.back() == '/')
        path.pop_back();
      path += std::string("/pypi/") + package_name + "/json";
      if (curl_url_set(u, CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK) {
        out.url = part(CURLUPART_URL);
        out.scheme = scheme;
      } else {
        out.refusal = "the address could not be parsed";
      }
    }
  }
  curl_url_cleanup(u);
  return out;
}

bool plausible_version(const std::string &v)
{
  static const std::regex pattern("[0-9A-Za-z.+-]{1,32}");
  return std::regex_match(v, pattern);
}

}  // namespace

bool check_for_updates(bool quiet, int timeout, const std::string &frontend)
{
  const std::string index = index_address();
  if (index.empty())
    return false;
  const IndexAddress address = parse_index_address(index);
  if (address.url.empty()) {
    if (!quiet)
      std::cerr << "[Vireloc] Update check skipped: " << address.refusal << ".\n";
    return false;
  }

  CURL *curl = curl_easy_init();
  if (!curl) {
    if (!quiet)
      std::cerr << "[Vireloc] Could not initialize libcurl.\n";
    return false;
  }
  Reply reply;
  curl_easy_setopt(curl, CURLOPT_URL, address.url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(timeout));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vireloc Updater/1.0");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, address.scheme.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK) {
    if (!quiet)
      std::cerr << "[Vireloc] Could not check for updates.\n";
    return false;
  }

  std::string latest;
  try {
    const auto json = nlohmann::json::parse(reply.text);
    latest = json.at("info").at("version").get<std::string>();
    if (!plausible_version(latest))
      throw std::runtime_error("the version text is not a version number");
  } catch (const std::exception &e) {
    if (!quiet)
      std::cerr << "INFO: Error parsing update information: " << printable_text(e.what(), 200) << "\n";
    return false;
  }

  if (latest == VRL::version)
    return false;
  if (!quiet) {
    std::cout << "[Info] New Vireloc version available: " << latest << " (you have " << VRL::version << ").\n";
    if (frontend == "octave")
      std::cout << "To update, please refer to:\n    " << index << "/project/" << package_name << "/\n\n";
    else
      std::cout << "To update, run:\n    pip install --upgrade " << package_name << "\n\n";
  }
  return true;
}
