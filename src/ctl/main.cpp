// velmora-ctl: the helper in a person's hands. Starts the helper as a host does and speaks its
// protocol, so nobody writes base64 by hand.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ctl/cli/commands.h"
#include "ctl/cli/interactive_shell.h"
#include "ctl/link/exit_status.h"
#include "ctl/link/helper_child.h"
#include "ctl/link/input_scripts.h"
#include "ctl/mcp/http/mcp_http_server.h"
#include "ctl/mcp/server.h"

namespace {

using namespace velmora::ctl;

const char* overview =
    "velmora-ctl: drive the desktop helper from a terminal.\n"
    "\n"
    "usage: velmora-ctl [--json] [--helper PATH] [--timeout SECONDS] COMMAND [ARGS]\n"
    "       velmora-ctl shell        (or -i) one JSON request a line, every packet printed\n"
    "       velmora-ctl mcp          a Model Context Protocol server on standard input/output\n"
    "       velmora-ctl mcp --listen HOST:PORT [--token-file PATH]   the same over HTTP\n"
    "       velmora-ctl COMMAND --help\n"
    "\n"
    "Each command starts the helper as a child (pipes on its standard streams, as a host does),\n"
    "waits for its ready packet, sends the requests the command needs and prints the result.\n";

const char* globalHelp =
    "\n"
    "options (anywhere before a lone --):\n"
    "  --json             print the operation's raw result as JSON instead of a table\n"
    "  --helper PATH      the helper to run (default: VelmoraMacosDesktopHelper next to\n"
    "                     velmora-ctl)\n"
    "  --timeout SECONDS  give up on an answer after this long, cancelling it (default 60)\n"
    "\n"
    "exit status:\n"
    "  0   done\n"
    "  1   answered no: no identity, focus not taken, not launched, window not observable\n"
    "  2   this command line is wrong\n"
    "  3   the helper could not be started, did not get ready, ended or wrote nonsense\n"
    "  4   the window, display or application named is not there\n"
    "  5   a file could not be read or written\n"
    "  6   no answer within the timeout (the request was cancelled)\n"
    "  10  canceled                              13  permission_secure_input_active\n"
    "  11  permission_accessibility_required     14  invalid_request\n"
    "  12  permission_screen_recording_required  15  operation_failed\n"
    "  On an error answer the wire code is printed on standard error.\n";

const char* shellHelp =
    "velmora-ctl shell   (or velmora-ctl -i)\n"
    "Reads one JSON request a line from standard input, without base64:\n"
    "  {\"operation\": \"list\", \"args\": {\"limit\": 5}}\n"
    "\"id\" is generated unless given (a UUID); \"args\" defaults to {}. Every packet the helper\n"
    "writes is printed as it arrives, the ready packet first; what was sent (and its id) goes to\n"
    "standard error. {\"operation\": \"cancel\", \"id\": ID} cancels request ID;\n"
    "{\"operation\": \"cancel\"} cancels the request sent last. At the end of the input the\n"
    "answers still due are awaited, then the helper is ended.\n";

const char* mcpHelp =
    "velmora-ctl mcp [--listen HOST:PORT [--token-file PATH]]\n"
    "Serves the helper's operations as MCP tools for an MCP host. Protocol revisions 2026-07-28\n"
    "(stateless: each request names its revision in its _meta) and 2025-11-25, 2025-06-18 and\n"
    "2025-03-26 (after an initialize).\n"
    "Without --listen: JSON-RPC one message a line on standard input and output; a host starts\n"
    "it as\n"
    "  {\"command\": \"/path/to/velmora-ctl\", \"args\": [\"mcp\"]}\n"
    "and the end of the input ends it.\n"
    "--listen HOST:PORT serves Streamable HTTP at http://HOST:PORT/mcp instead (HOST defaults to\n"
    "127.0.0.1; [::1]:PORT for IPv6; port 0 picks a free one, printed on standard error), and\n"
    "GET /health for probes. SIGTERM or SIGINT ends it.\n"
    "--token-file PATH: every request must carry \"Authorization: Bearer TOKEN\", TOKEN being the\n"
    "file's first line. Required when HOST is not a loopback address.\n"
    "The helper is started on the first tool call and ended with the server. Tools: screenshot,\n"
    "list_windows, list_displays, focus_window, click, move_pointer, drag, scroll, type_text, "
    "key,\n"
    "list_apps, launch_app (tools/list describes each).\n"
    "--timeout bounds each helper answer, as for the other commands.\n";

void printOverview(std::ostream& out) {
  out << overview << "\ncommands:\n";
  for (const auto& command : commands()) {
    out << "  " << command.name
        << std::string(12 - std::min<std::size_t>(command.name.size(), 11), ' ') << command.summary
        << '\n';
  }
  out << "  shell       interactive: one JSON request a line\n"
      << "  mcp         a Model Context Protocol server for MCP hosts\n"
      << globalHelp;
}

int run(std::vector<std::string> args) {
  Context context{defaultHelperPath(), 60000, false, std::cout, std::cerr, nullptr};
  std::vector<std::string> rest;
  bool help = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      rest.insert(rest.end(), args.begin() + i, args.end());
      break;
    }
    auto valueOf = [&](const std::string& name) {
      if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
      if (i + 1 >= args.size()) throw CtlFailure(exitUsage, name + " needs a value");
      return args[++i];
    };
    if (arg == "--json") {
      context.json = true;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--helper" || arg.rfind("--helper=", 0) == 0) {
      context.helperPath = valueOf("--helper");
    } else if (arg == "--timeout" || arg.rfind("--timeout=", 0) == 0) {
      const double seconds = parseCoordinate(valueOf("--timeout"), "--timeout");
      if (seconds <= 0 || seconds > 86400)
        throw CtlFailure(exitUsage, "--timeout must be 0 to 86400 seconds");
      context.timeoutMs = static_cast<int>(seconds * 1000);
    } else {
      rest.push_back(arg);
    }
  }
  if (rest.empty() || rest[0] == "help") {
    if (rest.size() > 1) {
      rest.erase(rest.begin());
      help = true;
    } else {
      printOverview(help || !rest.empty() ? std::cout : std::cerr);
      return help || !rest.empty() ? exitOk : exitUsage;
    }
  }
  const std::string name = rest[0];
  rest.erase(rest.begin());
  if (name == "shell" || name == "-i") {
    if (help) {
      std::cout << shellHelp;
      return exitOk;
    }
    if (!rest.empty()) throw CtlFailure(exitUsage, "shell takes no arguments");
    return runInteractiveShell(context.helperPath, 0, 1, 2);
  }
  if (name == "mcp") {
    if (help) {
      std::cout << mcpHelp;
      return exitOk;
    }
    std::optional<std::string> listen;
    std::optional<std::string> tokenFile;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const auto valueOf = [&](const std::string& option) {
        if (rest[i].rfind(option + "=", 0) == 0) return rest[i].substr(option.size() + 1);
        if (i + 1 >= rest.size()) throw CtlFailure(exitUsage, option + " needs a value");
        return rest[++i];
      };
      if (rest[i] == "--listen" || rest[i].rfind("--listen=", 0) == 0) {
        listen = valueOf("--listen");
      } else if (rest[i] == "--token-file" || rest[i].rfind("--token-file=", 0) == 0) {
        tokenFile = valueOf("--token-file");
      } else {
        throw CtlFailure(exitUsage, "mcp takes --listen and --token-file, not '" + rest[i] + "'");
      }
    }
    if (!listen) {
      if (tokenFile) throw CtlFailure(exitUsage, "--token-file goes with --listen");
      return runMcpServer(context.helperPath, context.timeoutMs, 0, 1);
    }
    http::HttpOptions options;
    try {
      options.address = http::parseListenAddress(*listen);
    } catch (const std::invalid_argument& error) {
      throw CtlFailure(exitUsage, std::string("--listen: ") + error.what());
    }
    if (tokenFile) options.token = http::readTokenFile(*tokenFile);
    if (!options.address.loopback && !options.token) {
      throw CtlFailure(exitUsage, "--listen " + *listen +
                                      " can be reached from other machines: give --token-file");
    }
    return http::runMcpHttpServer(options, context.helperPath, context.timeoutMs);
  }
  const Command* command = findCommand(name);
  if (!command)
    throw CtlFailure(exitUsage, "unknown command '" + name + "' (velmora-ctl --help lists them)");
  if (help) {
    std::cout << "velmora-ctl " << command->name << ": " << command->summary << "\n\n"
              << command->usage;
    return exitOk;
  }
  const auto options = parseOptions(rest, command->options);
  int status = command->run(context, options);
  if (context.session) context.session->finish();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A helper that has gone away must show up as a failed write, not end us.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return run(args);
  } catch (const CtlFailure& failure) {
    std::cerr << "velmora-ctl: " << failure.what() << '\n';
    if (failure.status == exitUsage) std::cerr << "(velmora-ctl --help for usage)\n";
    return failure.status;
  } catch (const nlohmann::json::exception& error) {
    std::cerr << "velmora-ctl: " << error.what() << '\n';
    return exitHelper;
  } catch (const std::exception& error) {
    std::cerr << "velmora-ctl: " << error.what() << '\n';
    return exitHelper;
  }
}
