// The command loop: libedit with the prompt, the history file, the interrupt
// and the end of input, and a history search that ignores letter case.
#include <histedit.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "apps/parley/console.h"
#include "util/ascii.h"
#include "util/files.h"
#include "util/format.h"
#include "util/log.h"

namespace parley {

namespace {

termios savedTerminal;
std::atomic<bool> terminalSaved{false};
volatile sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

std::string currentPrompt;
char* promptOf(EditLine*) { return currentPrompt.data(); }

// The lines of the history, oldest first, for the search.
std::vector<std::string> historyLines;

// Ctrl-R: the newest history line that holds the text typed so far, in any
// mix of upper and lower case; pressed again, the one before it.
unsigned char searchHistory(EditLine* el, int) {
  static std::string needle;
  static size_t from = 0;       // entries newer than this index were looked at
  static std::string lastFound;
  const LineInfo* li = el_line(el);
  const std::string typed(li->buffer, static_cast<size_t>(li->lastchar - li->buffer));
  if (typed != lastFound || lastFound.empty()) {
    needle = util::ToLowerASCII(typed);
    from = historyLines.size();
  }
  for (size_t i = from; i-- > 0;) {
    if (util::ToLowerASCII(historyLines[i]).find(needle) == std::string::npos) continue;
    from = i;
    lastFound = historyLines[i];
    el_cursor(el, static_cast<int>(li->lastchar - li->cursor));
    el_deletestr(el, static_cast<int>(typed.size()));
    el_insertstr(el, lastFound.c_str());
    return CC_REFRESH;
  }
  return CC_REFRESH_BEEP;
}

// The history file: one line per entry, appended after each line read.
class HistoryFile {
 public:
  explicit HistoryFile(std::string path) : path_(std::move(path)) {}
  void Load(History* h) {
    std::ifstream in(path_);
    std::string line;
    HistEvent ev;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      history(h, &ev, H_ENTER, line.c_str());
      historyLines.push_back(line);
    }
  }
  void Append(const std::string& line) {
    if (std::FILE* f = std::fopen(path_.c_str(), "a")) {
      std::fputs(line.c_str(), f);
      std::fputc('\n', f);
      std::fclose(f);
    }
  }

 private:
  std::string path_;
};

}  // namespace

bool TakeInterrupt() {
  const bool was = interrupted != 0;
  interrupted = 0;
  return was;
}

void SaveTerminal() {
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) terminalSaved = true;
}

void RestoreTerminal() {
  if (terminalSaved) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &savedTerminal);
}

void Exit(int status) {
  RestoreTerminal();
  util::ExitNow(status);
}

void RunCommandLoop(Console& console, const std::string& home) {
  // Without SA_RESTART the read of the line editor returns on an interrupt.
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ::sigaction(SIGINT, &sa, nullptr);

  EditLine* el = el_init("parley", stdin, stdout, stderr);
  if (el == nullptr) util::Abortf("could not open the line editor");
  History* hist = history_init();
  if (hist == nullptr) util::Abortf("could not open the line editor's history");
  HistEvent ev;
  history(hist, &ev, H_SETSIZE, 1000);
  el_set(el, EL_EDITOR, "emacs");
  el_set(el, EL_PROMPT, promptOf);
  el_set(el, EL_HIST, history, hist);
  el_set(el, EL_ADDFN, "parley-search", "search the history ignoring case", searchHistory);
  el_set(el, EL_BIND, "^R", "parley-search", nullptr);
  HistoryFile file(util::PathJoin(home, ".parley_history"));
  file.Load(hist);

  startHTTPServer();

  for (;;) {
    currentPrompt = console.Prompt();
    // An interrupt while the last command ran was meant for that command.
    interrupted = 0;
    int count = 0;
    const char* got = el_gets(el, &count);
    if (got == nullptr || count <= 0 || interrupted) {
      util::Printf(interrupted ? "^C\n" : "exit\n");
      Exit(0);
    }
    std::string line(got, static_cast<size_t>(count));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty()) {
      history(hist, &ev, H_ENTER, line.c_str());
      historyLines.push_back(line);
      file.Append(line);
    }
    if (!console.Execute(line)) Exit(0);
  }
}

}  // namespace parley
