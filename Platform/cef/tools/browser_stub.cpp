// browser-stub: a stand-in browser process for trying a renderer helper by hand. It starts the
// helper in the renderer role over a fresh browser channel, opens one browser whose initial state is
// the JSON object given with --state, runs each --script in its main frame and prints the results,
// prints the process messages the helper sends meanwhile, closes the channel and prints the exit code.
//   browser-stub HELPER [--url URL] [--state JSON] [--script JS]...
#include <nlohmann/json.hpp>

#include <iostream>

#include "Platform/cef/process/HelperProcess.h"
#include "Platform/cef/process/ValueJson.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: browser-stub HELPER [--url URL] [--state JSON] [--script JS]...\n";
    return 2;
  }
  std::string url = "https://app.test/index.html";
  std::string state = "{}";
  std::vector<std::string> scripts;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--url")
      url = argv[i + 1];
    else if (option == "--state")
      state = argv[i + 1];
    else if (option == "--script")
      scripts.emplace_back(argv[i + 1]);
    else
      return std::cerr << "browser-stub: unknown option " << option << "\n", 2;
  }
  const nlohmann::json stateJson = nlohmann::json::parse(state, nullptr, false);
  if (!stateJson.is_object())
    return std::cerr << "browser-stub: --state is not a JSON object\n", 2;

  std::string error;
  auto helper = cef_process::HelperProcess::Start(argv[1], {"--type=renderer"}, true, error);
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
