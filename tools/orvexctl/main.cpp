// orvexctl: the agent from the command line, through the library's public interface (and, for
// --trace, the agent link's transaction hook).
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/orvexctl/cli.h"

int main(int argc, char** argv) {
  bool json = false;
  bool trace = false;
  std::string verb_name;
  std::vector<std::string> words;  // after the verb
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--trace") {
      trace = true;
    } else if (verb_name.empty() && (arg == "--help" || arg == "-h")) {
      verb_name = "help";
    } else if (!verb_name.empty()) {
      words.push_back(arg);  // the verb's own options and arguments
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "orvexctl: unknown option %s (see orvexctl help)\n", arg.c_str());
      return 2;
    } else {
      verb_name = arg;
    }
  }
  if (verb_name.empty()) {
    std::fputs("usage: orvexctl [--json] [--trace] VERB [ARGS]; orvexctl help lists the verbs\n",
               stderr);
    return 2;
  }
  for (const orvexctl::Verb& verb : orvexctl::verbs()) {
    if (verb_name != verb.name) continue;
    std::vector<std::string> args;
    std::map<std::string, std::string> options;
    std::string error;
    const bool split = orvexctl::split_options(verb, words, &args, &options, &error);
    if (!split || args.size() < verb.min_args || args.size() > verb.max_args) {
      if (!split) std::fprintf(stderr, "orvexctl %s: %s\n", verb.name, error.c_str());
      std::fprintf(stderr, "usage: orvexctl %s %s\n", verb.name, verb.usage);
      return 2;
    }
    if (trace) orvexctl::install_trace();
    orvexctl::Context context(verb.name, std::move(args), std::move(options), json);
    return context.finish(verb.run(context));
  }
  std::fprintf(stderr, "orvexctl: unknown verb %s (see orvexctl help)\n", verb_name.c_str());
  return 2;
}
