// orvexctl: the agent from the command line, through the shipped library's public interface.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/orvexctl/cli.h"

int main(int argc, char** argv) {
  bool json = false;
  bool trace = false;
  std::vector<std::string> words;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && arg == "--json") {
      json = true;
    } else if (!options_done && arg == "--trace") {
      trace = true;
    } else if (!options_done && (arg == "--help" || arg == "-h")) {
      words.insert(words.begin(), "help");
    } else if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "orvexctl: unknown option %s (see orvexctl help)\n", arg.c_str());
      return 2;
    } else {
      words.push_back(arg);
    }
  }
  if (words.empty()) {
    std::fputs("usage: orvexctl [--json] [--trace] VERB [ARGS]; orvexctl help lists the verbs\n",
               stderr);
    return 2;
  }
  for (const orvexctl::Verb& verb : orvexctl::verbs()) {
    if (words[0] != verb.name) continue;
    std::vector<std::string> args(words.begin() + 1, words.end());
    if (args.size() < verb.min_args || args.size() > verb.max_args) {
      std::fprintf(stderr, "usage: orvexctl %s %s\n", verb.name, verb.usage);
      return 2;
    }
    orvexctl::Context context(verb.name, std::move(args), json, trace);
    return context.finish(verb.run(context));
  }
  std::fprintf(stderr, "orvexctl: unknown verb %s (see orvexctl help)\n", words[0].c_str());
  return 2;
}
