// orvexctl: the agent from the command line, through the library's public interface (and, for
// --trace, the agent link's transaction hook).
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "orvex/orvex.h"
#include "tools/orvexctl/cli.h"

#ifndef ORVEX_PACKAGE_VERSION
#define ORVEX_PACKAGE_VERSION "unknown"
#endif

namespace {

// --version: the package version (set once, in the top CMakeLists.txt) and the library's own
// interface version word.
int print_version(bool json) {
  const int32_t library = Orvex_LibVersion();
  if (json) {
    const nlohmann::ordered_json out = {
        {"verb", "--version"}, {"package", ORVEX_PACKAGE_VERSION}, {"library", library}};
    std::puts(out.dump().c_str());
  } else {
    std::printf("orvexctl %s (ORVEX64 package %s, library interface version %d)\n",
                ORVEX_PACKAGE_VERSION, ORVEX_PACKAGE_VERSION, static_cast<int>(library));
  }
  return 0;
}

bool asks_for_help(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == "--") return false;
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  bool trace = false;
  bool version = false;
  bool verb_given = false;
  bool end_of_options = false;  // after "--", no word is an option: the verb, then its arguments
  std::string verb_name;
  std::string error;               // the first problem before the verb
  std::vector<std::string> words;  // after the verb
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (end_of_options && !verb_given) {
      verb_name = arg;
      verb_given = true;
      words.push_back("--");  // the verb's words are all arguments too
    } else if (end_of_options) {
      words.push_back(arg);
    } else if (arg == "--") {
      end_of_options = true;
      if (verb_given) words.push_back(arg);
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--trace") {
      trace = true;
    } else if (verb_given) {
      words.push_back(arg);  // the verb's own options and arguments
    } else if (arg == "--help" || arg == "-h") {
      verb_name = "help";
      verb_given = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      if (error.empty()) {
        error = "unknown option " + orvexctl::in_quotes(arg) +
                " (before the verb: --json, --trace, --help, --version, --)";
      }
    } else {
      verb_name = arg;
      verb_given = true;
    }
  }
  if (!error.empty()) return orvexctl::report_usage_error(nullptr, verb_name, error, json);
  if (version && !verb_given) return print_version(json);
  if (!verb_given) {
    return orvexctl::report_usage_error(nullptr, "", "no verb given", json);
  }
  for (const orvexctl::Verb& verb : orvexctl::verbs()) {
    if (verb_name != verb.name) continue;
    if (asks_for_help(words)) {
      if (json) {
        const nlohmann::ordered_json out = {{"verb", verb.name},
                                            {"status", 0},
                                            {"status_name", "OK"},
                                            {"help", orvexctl::help_text(verb)}};
        std::puts(out.dump().c_str());
      } else {
        std::fputs(orvexctl::help_text(verb).c_str(), stdout);
      }
      return 0;
    }
    std::vector<std::string> args;
    std::map<std::string, std::string> options;
    if (!orvexctl::split_options(verb, words, &args, &options, &error)) {
      return orvexctl::report_usage_error(&verb, verb.name, error, json);
    }
    error = orvexctl::argument_count_error(verb, args);
    if (!error.empty()) return orvexctl::report_usage_error(&verb, verb.name, error, json);
    if (trace) orvexctl::install_trace();
    orvexctl::Context context(verb.name, std::move(args), std::move(options), json);
    const int exit_code = context.finish(verb.run(context));
    if (const int stopped_by = orvexctl::stop_signal()) {
      // A watch stopped by a signal has printed its end; it then ends by that signal, so that a
      // calling shell sees the interruption as it would without the handler.
      orvexctl::end_by_stop_signal(stopped_by);
    }
    return exit_code;
  }
  return orvexctl::report_usage_error(nullptr, verb_name,
                                      "unknown verb " + orvexctl::in_quotes(verb_name), json);
}
