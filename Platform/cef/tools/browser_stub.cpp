// browser-stub: a stand-in browser process for trying a renderer helper by hand. It starts the
// helper in the renderer role over a fresh browser channel, opens one browser whose initial state is
// the JSON object given with --state, runs each --script in its main frame and prints the results,
// prints the process messages the helper sends meanwhile, closes the channel and prints the exit code
// (`browser-stub --help`).
#include <nlohmann/json.hpp>

#include <iostream>

#include "CommandLine/ToolCommandLine.h"
#include "Platform/cef/process/HelperProcess.h"
#include "Platform/cef/process/ValueJson.h"

int main(int argc, char** argv) {
  tool::ToolCommandLine commandLine({
      .name = "browser-stub",
      .purpose = "A stand-in browser process for trying a renderer helper by hand: starts HELPER in the renderer "
                 "role over a fresh browser channel, opens one browser whose initial state is the JSON object of "
                 "--state, runs each --script in its main frame and prints the results and the process messages "
                 "the helper sends meanwhile, closes the channel and prints the helper's exit code.",
      .synopsis = "HELPER [--url URL] [--state JSON] [--script JS]...",
      .example =
          "browser-stub build/Helper/vurirev-helper --state '{\"lookEnabled\":true}' --script 'typeof window.vUrirev'",
      .exitStatus = "0 when the helper ran (its own exit code is printed), 1 when it could not start or made no "
                    "context, 2 for a wrong command line",
  });
  auto& app = commandLine.app();
  std::string helperPath;
  std::string url = "https://app.test/index.html";
  std::string state = "{}";
  std::vector<std::string> scripts;
  app.add_option("HELPER", helperPath, "The renderer helper program to start")->required()->check(CLI::ExistingFile);
  app.add_option("--url", url, "The main frame's URL (default " + url + ")");
  app.add_option("--state", state, "The browser's initial state, a JSON object (default {})");
  app.add_option("--script", scripts, "A script to run in the main frame; repeatable, run in order");
  if (const auto code = commandLine.parse(argc, argv))
    return *code;
  const nlohmann::json stateJson = nlohmann::json::parse(state, nullptr, false);
  if (!stateJson.is_object())
    return commandLine.misuse("--state is not a JSON object");

  std::string error;
  auto helper = cef_process::HelperProcess::Start(helperPath, {"--type=renderer"}, true, error);
  if (!helper)
    return std::cerr << "browser-stub: " << error << "\n", 1;
  if (!helper->CreateBrowser(1, 1, url, cef_process::ValueFromJson(stateJson)->GetDictionary()))
    return std::cerr << "browser-stub: the helper made no context\n", 1;
  for (const auto& script : scripts) {
    const auto result = helper->RunScript(1, 1, script, &error);
    std::cout << "script: " << (result ? *result : "threw " + error) << "\n";
  }
  helper->CloseChannel();
  while (auto record = helper->Receive(std::chrono::milliseconds(0))) {
    if (record->kind == cef_process::RecordKind::ProcessMessage)
      std::cout << "message: " << record->text << " " << cef_process::JsonFromValue(record->value).dump() << "\n";
  }
  const auto code = helper->WaitForExit();
  std::cout << "exit: " << (code ? std::to_string(*code) : "still running") << "\n";
  return 0;
}
