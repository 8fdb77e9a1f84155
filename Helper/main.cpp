// The browser helper program: started by the browser for each of its sub-processes (`vurirev-helper --help`).
#include <cstdio>

#include "CommandLine/ToolAbout.h"
#include "Helper/app/helper_main.h"

namespace {

const tool::About kAbout{
    .name = "vurirev-helper",
    .purpose =
        "The browser's helper: the browser starts this program for each of its sub-processes, with the "
        "role in --type; in the renderer role it gives the pages the native JavaScript interface "
        "window.vUrirev over the browser channel the browser hands it. A person does not run it by hand: "
        "browser-stub starts it as the browser would.",
    .synopsis = "--type=renderer --vurirev-browser-channel=FD [the browser's other switches]",
    .example = "browser-stub vurirev-helper --script 'typeof window.vUrirev'   starts it as the browser would",
    .exitStatus =
        "its role's: the renderer's 0 when its channel ends, 1 when it cannot start; 255 without a "
        "role (--type)",
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = tool::answerHelpOrVersion(kAbout, argc, argv))
    return *code;
  const int code = client::HelperMain(argc, argv);
  // The browser role: the browser itself goes on, a person who started the helper by hand learns why it ended.
  if (code < 0)
    std::fprintf(stderr,
                 "vurirev-helper: no role (--type) on the command line; the browser starts this program for each "
                 "of its sub-processes. Run 'vurirev-helper --help'.\n");
  else if (code > 0)
    std::fprintf(stderr, "vurirev-helper: ended with exit code %d (see the lines above)\n", code);
  return code;
}
