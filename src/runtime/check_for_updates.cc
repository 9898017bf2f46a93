// The update check: one HTTPS GET to the package index's JSON interface.
//
// The index address is a setting (VIRELOC_UPDATE_INDEX_URL in the
// environment, else the address the library was built with); it must be
// https, except plain http on 127.0.0.1, which serves local tests. Certificate
// and host checks stay on, redirects are not followed, the reply is capped and
// the version text must look like a version before it is printed.
#include <curl/curl.h>

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/init_vireloc.hh"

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

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// "http://127.0.0.1" followed by nothing, a port or a path.
bool is_loopback_http(const std::string &address)
{
  const std::string base = "http://127.0.0.1";
  if (!starts_with(address, base.c_str()))
    return false;
  return address.size() == base.size() || address[base.size()] == ':' || address[base.size()] == '/';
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
  const bool loopback = is_loopback_http(index);
  if (!loopback && !starts_with(index, "https://")) {
    if (!quiet)
      std::cerr << "[Vireloc] Update check skipped: the package index address must use https.\n";
    return false;
  }
  const std::string url = index + "/pypi/" + package_name + "/json";

  CURL *curl = curl_easy_init();
  if (!curl) {
    if (!quiet)
      std::cerr << "[Vireloc] Could not initialize libcurl.\n";
    return false;
  }
  Reply reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(timeout));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vireloc Updater/1.0");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, loopback ? "http" : "https");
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
      std::cerr << "INFO: Error parsing update information: " << e.what() << "\n";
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
