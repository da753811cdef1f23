// fxhost run as a user runs it: a process, real PNG files in a temporary
// directory, its exit status and what it prints.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/flow.h"
#include "host/fxhost/png_io.h"
#include "host/testing/harness.h"

// POSIX leaves it to the program to declare environ.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using fxtest::Rgba;

// ---- A small JSON reader, to check what fxhost prints.

struct Json {
  // Tells which of the fields below holds the value; the others keep their defaults. A test that
  // expects null must check kind, because number and text read as 0 and empty.
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  // A list rather than a map, so that Keys() returns the members in the order they were printed,
  // which the tests compare.
  std::vector<std::pair<std::string, Json>> members;

  // Throws on a missing member, so a misspelt or dropped key fails the test instead of comparing
  // against a default.
  const Json& operator[](const std::string& key) const {
    for (const auto& [k, v] : members) {
      if (k == key) return v;
    }
    throw std::out_of_range("no member " + key);
  }
  const Json& operator[](std::size_t i) const { return items.at(i); }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& m : members) keys.push_back(m.first);
    return keys;
  }
};

// A recursive-descent reader that is strict on purpose: what it cannot read throws and fails the
// test. It keeps a reference to the text, which must outlive it; ParseJson uses it up within one
// expression.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  Json Document() {
    Json value = Value();
    Space();
    // Trailing blanks, such as a final newline, are allowed; a second value or stray output is
    // not.
    if (at_ != s_.size()) throw std::runtime_error("text after the JSON value");
    return value;
  }

 private:
  // isspace needs a value in the range of unsigned char; a plain char may be negative for bytes of
  // 0x80 and above.
  void Space() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
  }
  // Skips blanks first and keeps them skipped even when c is not there, so callers can try one
  // character after another.
  bool Take(char c) {
    Space();
    if (at_ < s_.size() && s_[at_] == c) return ++at_, true;
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(at_));
  }
  // Does not skip blanks; Value has done that. Near the end of the text compare looks at the
  // shorter remainder, which then differs.
  bool Word(const char* w) {
    if (s_.compare(at_, std::strlen(w), w) != 0) return false;
    at_ += std::strlen(w);
    return true;
  }
  // Reads a string with its quotes. The loop also stops at the end of the text, where the last
  // Expect reports the missing quote.
  std::string Text() {
    Expect('"');
    std::string out;
    while (at_ < s_.size() && s_[at_] != '"') {
      char c = s_[at_++];
      if (c == '\\') {
        c = s_.at(at_++);
        if (c == 'u') {
          out += static_cast<char>(std::stoi(s_.substr(at_, 4), nullptr, 16));
          at_ += 4;
          continue;
        }
        if (c != '"' && c != '\\' && c != '/') throw std::runtime_error("unknown escape");
      } else if (static_cast<unsigned char>(c) < 0x20) {
        // JSON forbids raw control characters inside strings; fxhost has to escape them.
        throw std::runtime_error("control character in a string");
      }
      out += c;
    }
    Expect('"');
    return out;
  }
  Json Value() {
    Space();
    Json v;
    if (at_ >= s_.size()) throw std::runtime_error("end of text");
    const char c = s_[at_];
    if (c == '{') {
      v.kind = Json::Object;
      ++at_;
      // An empty object has to be caught here, since the loop below expects at least one key.
      if (Take('}')) return v;
      do {
        std::string key = Text();
        Expect(':');
        // Members are appended even when a key repeats; the lookup then finds the first.
        v.members.emplace_back(key, Value());
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      v.kind = Json::Array;
      ++at_;
      if (Take(']')) return v;
      do v.items.push_back(Value());
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.kind = Json::String;
      v.text = Text();
    } else if (Word("null")) {
    } else if (Word("true") || Word("false")) {
      v.kind = Json::Bool;
      // Word has already moved past the literal, so the end of it is checked: "true" ends in "ue"
      // and "false" in "se".
      v.boolean = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
    } else {
      v.kind = Json::Number;
      std::size_t used = 0;
      // stod reports how many characters it used, which moves the position on. It throws when no
      // number starts here, so an unknown word fails the test too.
      v.number = std::stod(s_.substr(at_), &used);
      at_ += used;
    }
    return v;
  }
  const std::string& s_;
  std::size_t at_ = 0;
};

Json ParseJson(const std::string& text) { return JsonReader(text).Document(); }

// ---- Running fxhost

struct Result {
  // The exit code, or 128 plus the signal number when the process was killed; -1 until it has been
  // waited for.
  int status = -1;
  std::string out;
  std::string err;
  long max_rss_kb = 0;  // the most memory the process held
};

// A file that cannot be opened reads as an empty text. Binary mode matters because PNG and flow
// files go through here as well.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a directory of its own. Pictures go to work/ and the captured output to io/, so
// that Files() sees what fxhost left behind and not the capture files.
class FxHost : public ::testing::Test {
 protected:
  fs::path root, work, io;

  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable array rather than a literal.
    char name[] = "/tmp/fxhost-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root = name;
    work = root / "work";
    io = root / "io";
    fs::create_directory(work);
    fs::create_directory(io);
  }
  void TearDown() override { fs::remove_all(root); }

  std::string At(const std::string& name) const { return (work / name).string(); }

  // Starts fxhost with its standard output and error in files of io/.
  // `launcher` runs before fxhost, taking its command line as arguments.
  pid_t Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
              const std::vector<std::string>& launcher = {}) {
    std::vector<std::string> all = launcher;
    all.push_back(FXHOST_PATH);
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings of all, which must not change until the process is spawned; the
    // same holds for envp and vars below.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      // A variable given in env replaces the inherited one. Keeping both would leave two entries
      // of one name, and which one counts would be up to the reader.
      if (!env.count(var.substr(0, var.find('=')))) vars.push_back(var);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (io / "out").string(), err = (io / "err").string();
    // Opened in the child and truncated each time. Runs share these two files, so a process must
    // be waited for before the next is spawned.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Ctrl-C reaches fxhost also when the tests run as a background job.
    posix_spawnattr_t attributes;
    // A shell without job control starts background jobs with SIGINT ignored, and an ignored
    // signal stays ignored across exec. Setting it back to the default lets the interrupt test
    // work there too.
    posix_spawnattr_init(&attributes);
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &interrupts);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // wait4 gives the resource usage of this one child, where getrusage would sum over the children
  // waited for. On Linux ru_maxrss is in kilobytes. The output files are read after the exit, when
  // they are complete.
  Result Wait(pid_t pid) {
    int status = 0;
    struct rusage usage {};
    EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
    Result r;
    r.max_rss_kb = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadAll(io / "out");
    r.err = ReadAll(io / "err");
    return r;
  }
  Result Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    return Wait(Spawn(args, env));
  }
  // Runs fxhost under a shell limit (ulimit LIMIT VALUE, "-v" or "-f").
  Result RunLimited(const std::string& limit, long value, const std::vector<std::string>& args) {
    // With sh -c the first argument after the script is $0, here the limit's value, and the rest
    // is the command line of fxhost. exec replaces the shell, so the pid, status and memory use
    // are those of fxhost.
    return Wait(Spawn(args, {}, {"/bin/sh", "-c", "ulimit " + limit + " \"$0\" && exec \"$@\"", std::to_string(value)}));
  }
  // Runs a command that must succeed quietly.
  Result Ok(const std::vector<std::string>& args) {
    // An empty standard error is part of success here: a run that prints a warning fails this
    // check even with status 0.
    Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r;
  }

  // Writes with fxhost's own writer, so pixel aspect and alpha reach the file as a render would
  // store them.
  std::string Png(const std::string& name, const Image& image) {
    const std::string path = At(name);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::string error;
    EXPECT_TRUE(fxhost::WritePng(file, image, &error)) << error;
    std::fclose(file);
    return path;
  }
  // Returns an empty handle after a failed read; callers that look into the picture ASSERT on it
  // first.
  fxhost::ImageHandle Picture(const std::string& path) {
    std::string error;
    fxhost::ImageHandle image = fxhost::ReadPng(path, &error);
    EXPECT_TRUE(image) << error;
    return image;
  }
  // Decoded pixels, not the bytes of the file: two files may compress differently and still
  // compare equal. An unreadable file gives an empty vector.
  std::vector<std::uint8_t> Bytes(const std::string& path) {
    fxhost::ImageHandle image = Picture(path);
    return image ? fxtest::Bytes(*image) : std::vector<std::uint8_t>{};
  }
  // Every entry of the work directory, hidden ones too.
  std::set<std::string> Files() const {
    // A sorted set, so directory order does not matter when two listings are compared.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work)) names.insert(entry.path().filename().string());
    return names;
  }
};

// At the default 16 x 8 nothing wraps: 16 * 15 = 240, 30 * 7 = 210 and 8 * 22 = 176. At larger
// sizes the casts wrap modulo 256, which is fine for a pattern.
fxtest::ImagePtr Gradient(int width = 16, int height = 8) {
  return fxtest::MakeImage(width, height, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(16 * x), static_cast<std::uint8_t>(30 * y),
                static_cast<std::uint8_t>(8 * (x + y)), 255};
  });
}

// What the in-process host renders with Trace for the same settings.
struct Reference {
  // Runs the same operator class inside the test process, so the expected pixels come from the
  // operator itself and the comparison covers what the command line adds: reading, setting, keying
  // and writing.
  fxtest::OperatorHarness trace{"TraceOp", "TracePlugIn"};
  std::vector<std::uint8_t> Render(Image& input, double time = 0) {
    trace.Connect("Input", input);
    fxtest::RunOptions options;
    options.time = time;
    fxtest::RunResult result = trace.Run(options);
    EXPECT_TRUE(result.image) << result.error;
    return result.image ? fxtest::Bytes(*result.image) : std::vector<std::uint8_t>{};
  }
};

// ---- Commands and their help

TEST_F(FxHost, EveryCommandHasHelpOnStandardOutput) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"list", "--help"}, {"describe", "-h"},
                                        {"render", "--help"}, {"testcard", "--help"}}) {
    SCOPED_TRACE(args.front());
    const Result r = Ok(args);
    // rfind with position 0 can match at the start alone, so this is a "starts with" check.
    EXPECT_EQ(r.out.rfind("usage: fxhost", 0), 0u) << r.out;
  }
  const Result bare = Run({});
  // Without a command the usage is an error: it goes to standard error with status 2, while --help
  // prints it to standard output with status 0.
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err.rfind("usage: fxhost", 0), 0u);
}

TEST_F(FxHost, ListShowsEveryOperatorFoundByOrderCode) {
  const Json list = ParseJson(Ok({"list", "--json"}).out);
  ASSERT_EQ(list.kind, Json::Array);
  const Json* trace = nullptr;
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    if (i > 0) {
      // The codes are printed as eight hex digits in one case, so comparing the texts gives the
      // same order as comparing the numbers. Equal codes are allowed.
      EXPECT_LE(list[i - 1]["order_code"].text, list[i]["order_code"].text);
    }
    if (list[i]["registry_id"].text == "TracePlugIn") trace = &list[i];
  }
  ASSERT_NE(trace, nullptr);
  // Checks the order of the members as well as their names.
  EXPECT_EQ(trace->Keys(), (std::vector<std::string>{"registry_id", "class_id", "name", "short_name", "package",
                                                     "order_code", "description", "module"}));
  EXPECT_EQ((*trace)["class_id"].text, "0x8001006F");
  EXPECT_EQ((*trace)["name"].text, "Trace");
  EXPECT_EQ((*trace)["short_name"].text, "Tra");
  EXPECT_EQ((*trace)["package"].text, "Tray1");
  EXPECT_EQ((*trace)["order_code"].text, "0x01010110");
  EXPECT_EQ((*trace)["description"].text, "For tracing image value contours");
  EXPECT_EQ((*trace)["module"].text, fxtest::PluginPath("TraceOp"));

  const std::string text = Ok({"list"}).out;
  // The columns are padded: "TracePlugIn" has 11 characters in a field of 16, plus one blank, so
  // six blanks stand before the class id.
  EXPECT_NE(text.find("TracePlugIn      0x8001006F  Trace      Tra    Tray1   0x01010110  "
                      "For tracing image value contours\n"),
            std::string::npos)
      << text;
}

TEST_F(FxHost, PlugInPathIsSearchedFirstAndBadModulesAreWarnings) {
  fs::create_directory(root / "extra");
  // The same plug-in also lies where fxhost looks by default. The copy in FXHOST_PLUGIN_PATH must
  // win, and the second one must be reported as already loaded.
  fs::copy_file(fxtest::PluginPath("TraceOp"), root / "extra" / "TraceOp.so");
  std::ofstream(root / "extra" / "Bogus.so") << "not a library\n";
  // A module cut short: dlopen would map its segments past the end of the file.
  std::ofstream(root / "extra" / "Cut.so", std::ios::binary) << ReadAll(fxtest::PluginPath("TraceOp")).substr(0, 20000);
  // The first directory does not exist; that must neither fail the command nor stop the search of
  // the next.
  const Result r = Run({"list", "--json"}, {{"FXHOST_PLUGIN_PATH", (root / "missing").string() + ":" +
                                                                       (root / "extra").string()}});
  EXPECT_EQ(r.status, 0);
  const Json list = ParseJson(r.out);
  int traces = 0;
  for (const Json& entry : list.items) {
    if (entry["registry_id"].text != "TracePlugIn") continue;
    ++traces;
    EXPECT_EQ(entry["module"].text, (root / "extra" / "TraceOp.so").string());
  }
  // One entry although two modules offer the class.
  EXPECT_EQ(traces, 1);
  EXPECT_NE(r.err.find("fxhost: warning: cannot load the plug-in " + (root / "extra" / "Bogus.so").string()),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("TraceOp.so: TracePlugIn is already loaded from " + (root / "extra" / "TraceOp.so").string()),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("fxhost: warning: cannot load the plug-in " + (root / "extra" / "Cut.so").string() +
                       ": truncated: its segments run past the end of the file (20000 bytes)\n"),
            std::string::npos)
      << r.err;
  // Named by its path, the cut module is refused.
  const Result named = Run({"describe", (root / "extra" / "Cut.so").string()});
  // While searching, a bad module is a warning with status 0; when the user names it, it is the
  // operator asked for, and so an error.
  EXPECT_EQ(named.status, 2) << named.err;
  EXPECT_EQ(named.err, "fxhost: cannot load the plug-in " + (root / "extra" / "Cut.so").string() +
                           ": truncated: its segments run past the end of the file (20000 bytes)\n");
}

TEST_F(FxHost, DescribeShowsTraceAsItDeclaredItself) {
  const std::string out = Ok({"describe", "Trace", "--json"}).out;
  const Json d = ParseJson(out);
  EXPECT_EQ(d["registry_id"].text, "TracePlugIn");
  const Json& inputs = d["inputs"];
  ASSERT_EQ(inputs.items.size(), 4u);
  const Json& level = inputs[0];
  // Every key is present for every input, with null for a tag that was not declared, so the full
  // list can be compared here.
  EXPECT_EQ(level.Keys(), (std::vector<std::string>{"label", "id", "id_hex", "type", "panel_control", "view_control",
                                                    "low_limit", "high_limit", "range_low", "range_high", "default",
                                                    "default_x", "default_y", "entries", "group", "group_index",
                                                    "group_title", "notify", "optional", "attached_to", "tags"}));
  EXPECT_EQ(level["label"].text, "Level");
  EXPECT_EQ(level["id"].text, "Leve");
  // The id is its four characters with the first in the lowest byte: 'L' 4C, 'e' 65, 'v' 76, 'e'
  // 65 read as a number give 0x6576654C.
  EXPECT_EQ(level["id_hex"].text, "0x6576654C");
  EXPECT_EQ(level["type"].text, "Numb");
  EXPECT_EQ(level["panel_control"].text, "SliC");
  // Checks kind, since an absent limit has to be null and not 0, which is a valid limit, as
  // low_limit shows.
  EXPECT_EQ(level["view_control"].kind, Json::Null);
  EXPECT_EQ(level["low_limit"].number, 0);
  EXPECT_EQ(level["high_limit"].kind, Json::Null);
  EXPECT_EQ(level["range_high"].number, 1);
  EXPECT_EQ(level["default"].number, 0.5);
  EXPECT_FALSE(level["notify"].boolean);
  const Json& tags = level["tags"];
  // Compared in declared order, against both name and code.
  ASSERT_EQ(tags.items.size(), 4u);
  const char* names[] = {"InpPanelControl", "InpLowLimit", "InpRangeHigh", "InpDefault"};
  const char* codes[] = {"0x10030006", "0x20030000", "0x20030003", "0x20030004"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tags[i]["name"].text, names[i]);
    EXPECT_EQ(tags[i]["code"].text, codes[i]);
  }
  EXPECT_EQ(tags[0]["kind"].text, "code");
  EXPECT_EQ(tags[0]["value"].text, "SliC");
  EXPECT_EQ(tags[3]["kind"].text, "double");
  EXPECT_EQ(tags[3]["value"].number, 0.5);

  EXPECT_EQ(inputs[1]["label"].text, "Over image");
  EXPECT_EQ(inputs[1]["panel_control"].text, "ChBC");
  EXPECT_EQ(inputs[1]["tags"][1]["name"].text, "Tag10000002");
  EXPECT_EQ(inputs[1]["tags"][1]["kind"].text, "int");
  // The value is 0 both for a printed 0 and for a missing number, so the kind is checked just
  // before.
  EXPECT_EQ(inputs[1]["tags"][1]["value"].number, 0);
  EXPECT_EQ(inputs[2]["panel_control"].text, "ComC");
  ASSERT_EQ(inputs[2]["entries"].items.size(), 2u);
  EXPECT_EQ(inputs[2]["entries"][0].text, "RGB");
  EXPECT_EQ(inputs[2]["entries"][1].text, "MONO");
  EXPECT_EQ(inputs[3]["label"].text, "Input");
  EXPECT_EQ(inputs[3]["type"].text, "Imag");
  EXPECT_EQ(inputs[3]["id_hex"].text, "0x01706EC9");
  EXPECT_FALSE(inputs[3]["optional"].boolean);
  EXPECT_TRUE(inputs[3]["tags"].items.empty());
  EXPECT_EQ(d["output"]["label"].text, "Output");
  EXPECT_EQ(d["output"]["id_hex"].text, "0x017475CF");

  // The same operator by any of its names.
  for (const std::string& name : {std::string("trace"), std::string("TracePlugIn"), fxtest::PluginPath("TraceOp")}) {
    // Compares the whole output, so the module path and class data must agree too, whichever way
    // the operator was found. --json stands before the name here and after it above.
    EXPECT_EQ(Ok({"describe", "--json", name}).out, out) << name;
  }
  const std::string text = Ok({"describe", "Trace"}).out;
  EXPECT_NE(text.find("   1. \"Level\"  Leve (0x6576654C)  Numb\n"
                      "       InpPanelControl  SliC\n"
                      "       InpLowLimit      0\n"
                      "       InpRangeHigh     1\n"
                      "       InpDefault       0.5\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("       InpComboEntry    \"MONO\"\n"), std::string::npos) << text;
}

// ---- Rendering

TEST_F(FxHost, InputsAreSetByLabelIdOrEntryAsTheHostWouldSetThem) {
  // Red 200 at (3,3) of a 4x4 image, level 0.4: the contour is the 2x2 block
  // at the corner.
  auto input = fxtest::MakeImage(4, 4, [](int x, int y) {
    return x == 3 && y == 3 ? Rgba{200, 0, 0, 255} : Rgba{0, 10, 20, 255};
  });
  const std::string in = Png("in.png", *input);
  Result r = Ok({"render", "Trace", "-i", in, "-s", "Level=0.4", "-o", At("plain.png")});
  EXPECT_EQ(r.out, "");
  fxhost::ImageHandle plain = Picture(At("plain.png"));
  ASSERT_TRUE(plain);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Traced pixels come out as full red with alpha 0; outside the contour all four channels are
      // 0.
      EXPECT_EQ(fxtest::PixelAt(*plain, x, y), (x >= 2 && y >= 2 ? Rgba{255, 0, 0, 0} : Rgba{0, 0, 0, 0}));
    }
  }
  // Each row names the inputs in another way: by id ("Leve", "Colo"), in another case, by entry
  // text or by index. 0x7265764F is the id "Over" as a number, its bytes 4F 76 65 72 from the
  // lowest up. Where Colour is given twice, the later setting counts.
  const struct {
    std::vector<std::string> args;
    double level;
    int over, colour;
  } cases[] = {
      {{"-s", "Leve=0.4", "-s", "Colour=MONO"}, 0.4, 0, 1},
      {{"-s", "level=0.4", "-s", "Colo=1"}, 0.4, 0, 1},
      {{"-s", "Colour=mono", "-s", "Colour=RGB", "-s", "Level=0.4"}, 0.4, 0, 0},
      {{"-s", "Level=0.03", "-s", "Over image=1"}, 0.03, 1, 0},
      {{"-s", "Level=0.03", "--set=0x7265764F=1", "-s", "Colour=MONO"}, 0.03, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args{"render", "Trace", "-i", in, "-o", At("out.png")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ok(args);
    // A fresh harness per row, so values of the row before cannot carry over.
    Reference reference;
    reference.trace.Set("Level", c.level);
    reference.trace.Set("Over image", c.over);
    reference.trace.Set("Colour", c.colour);
    EXPECT_EQ(Bytes(At("out.png")), reference.Render(*input));
  }
}

TEST_F(FxHost, KeyedValuesOverAFrameRangeRenderEachFrameInTurn) {
  auto input = Gradient();
  const std::string in = Png("in.png", *input);
  Ok({"render", "Trace", "-i", in, "-s", "Level@0=0.1", "-s", "Level@4=0.9", "-f", "-1..5", "-o", At("out_%02d.png"),
      "--quiet"});
  // %02d counts the sign in its width, so frame -1 becomes "-1" while 0 becomes "00".
  EXPECT_EQ(Files(), (std::set<std::string>{"in.png", "out_-1.png", "out_00.png", "out_01.png", "out_02.png",
                                            "out_03.png", "out_04.png", "out_05.png"}));
  Reference reference;
  // The same two keys as on the command line. At frame 2, midway between them, Level is 0.5;
  // frames -1 and 5 lie outside the keys.
  reference.trace.Set("Level", 0.1, 0);
  reference.trace.Set("Level", 0.9, 4);
  // Equality with the reference would also hold if the time reached neither side, so the frames
  // must differ among themselves as well.
  std::set<std::vector<std::uint8_t>> distinct;
  for (int frame = -1; frame <= 5; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "out_%02d.png", frame);
    const auto bytes = Bytes(At(name));
    EXPECT_EQ(bytes, reference.Render(*input, frame)) << frame;
    distinct.insert(bytes);
  }
  EXPECT_GE(distinct.size(), 4u);  // the level moved
}

TEST_F(FxHost, ASavedFlowLoadsAndRendersTheSamePicture) {
  auto input = Gradient();
  const std::string in = Png("in.png", *input);
  Ok({"render", "Trace", "-i", in, "-s", "Level@0=0.2", "-s", "Level@10=0.8", "-s", "Colour=MONO", "-t", "5", "-o",
      At("saved.png"), "--save", At("trace.flow")});
  Ok({"render", "Trace", "--load", At("trace.flow"), "-i", in, "-t", "5", "-o", At("loaded.png")});
  // Compares two runs of fxhost: the second has no -s at all, so the keys and Colour can come from
  // the flow alone.
  EXPECT_EQ(Bytes(At("loaded.png")), Bytes(At("saved.png")));

  std::FILE* file = std::fopen(At("trace.flow").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  FileStream stream(file);
  CPipelineDoc doc;
  // Loads the plug-in into the test process, so that ClassRegistry can find the class the flow
  // names.
  fxtest::PlugIn module("TraceOp");
  {
    // The inner block destroys the loaded operators before module and doc go out of scope.
    LoadedFlow flow = LoadFlow(stream, &doc, ClassRegistry);
    std::fclose(file);
    ASSERT_TRUE(flow.Complete()) << flow.error;
    ASSERT_EQ(flow.operators.size(), 1u);
    const auto& keys = flow.operators[0].op->FindInput("Level")->Keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].time, 10);
    // Compared exactly: the flow stores the key's double without rounding.
    EXPECT_EQ(keys[1].x, 0.8);
  }

  // A flow beside the pictures of a frame range, named like one outside it.
  Ok({"render", "Trace", "-i", in, "-f", "0..1", "-o", At("f%d.png"), "--save", At("f2.png")});
  // The range 0..1 writes f0.png and f1.png. f2.png would be frame 2, which is not rendered, so
  // the flow may take that name.
  EXPECT_TRUE(fs::exists(At("f1.png")) && fs::exists(At("f2.png")));

  // Settings apply over the loaded values.
  Ok({"render", "Trace", "--load", At("trace.flow"), "-i", in, "-t", "5", "-s", "Colour=RGB", "-o", At("rgb.png")});
  Reference reference;
  // At time 5, midway between 0.2 at 0 and 0.8 at 10, Level is 0.5. Colour stays at the harness's
  // default, which matches the RGB set over the loaded MONO.
  reference.trace.Set("Level", 0.5);
  EXPECT_EQ(Bytes(At("rgb.png")), reference.Render(*input));
}

TEST_F(FxHost, APngRoundTripThroughTheHostKeepsEveryByte) {
  // Level 2 traces nothing and the over mode keeps the input: the operator
  // hands back its input, so the picture shows what reading and writing do.
  auto input = fxtest::MakeImage(64, 64, [](int x, int y) {
    // i runs from 0 to 4095, so the channels go through many combinations. Alpha varies too: pixel
    // 0 has blue 255 under alpha 0, which a step that multiplies colour by alpha would lose.
    const int i = x + 64 * y;
    return Rgba{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 4 ^ i),
                static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7 + (i >> 8))};
  });
  const std::string in = Png("in.png", *input);
  Ok({"render", "Trace", "-i", in, "-s", "Level=2", "-s", "Over image=1", "-o", At("out.png")});
  EXPECT_EQ(Bytes(At("out.png")), fxtest::Bytes(*input));
}

// Every level keeps every byte; the default level is fast, 9 the smallest.
TEST_F(FxHost, EveryCompressionLevelKeepsEveryByte) {
  auto input = fxtest::MakeImage(96, 64, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 3 + x / 8),
                static_cast<std::uint8_t>((x * y) / 16), static_cast<std::uint8_t>(255 - y)};
  });
  const std::string in = Png("in.png", *input);
  std::map<std::string, std::uintmax_t> sizes;
  for (const char* level : {"0", "1", "9"}) {
    const std::string out = At(std::string("out") + level + ".png");
    // Level 2 with the over mode hands the input back, so the files differ in their compression
    // alone.
    Ok({"render", "Trace", "-i", in, "-s", "Level=2", "-s", "Over image=1", "--compression", level, "-o", out});
    EXPECT_EQ(Bytes(out), fxtest::Bytes(*input)) << level;
    sizes[level] = fs::file_size(out);
  }
  Ok({"render", "Trace", "-i", in, "-s", "Level=2", "-s", "Over image=1", "-o", At("default.png")});
  // Compares the files byte for byte, not the decoded pixels: the default must be exactly level 1.
  EXPECT_EQ(ReadAll(At("default.png")), ReadAll(At("out1.png")));
  // Strictly ordered sizes show that the level reaches the compressor; equal pixels alone would
  // not.
  EXPECT_GT(sizes["0"], sizes["1"]);
  EXPECT_GT(sizes["1"], sizes["9"]);
  Ok({"testcard", "--compression", "9", "-o", At("card9.png")});
  Ok({"testcard", "-o", At("card.png")});
  EXPECT_EQ(Bytes(At("card9.png")), Bytes(At("card.png")));
}

TEST_F(FxHost, ThePixelAspectReachesTheOperatorUnchanged) {
  auto input = Gradient(5, 3);
  // Stored in the input file, so the first render has to read the aspect and the second has to
  // override it with --aspect.
  input->Aspect = 2.0f;
  const std::string in = Png("in.png", *input);
  Ok({"render", "Trace", "-i", in, "-o", At("file.png")});
  Ok({"render", "Trace", "-i", in, "--aspect", "0.5", "-o", At("given.png")});
  fxhost::ImageHandle file = Picture(At("file.png"));
  fxhost::ImageHandle given = Picture(At("given.png"));
  ASSERT_TRUE(file && given);
  // Both aspects are read back from the written files, so each went through reader, operator and
  // writer.
  EXPECT_EQ(file->Aspect, 2.0f);
  EXPECT_EQ(given->Aspect, 0.5f);
  EXPECT_EQ(file->Width, 5);
  EXPECT_EQ(file->Height, 3);
}

TEST_F(FxHost, ShapesFromAFileWarpTheTestCardAndStayInTheSavedFlow) {
  const std::string shapes = FX_SOURCE_DIR "/warp/meshwarp/examples/smile.shapes";
  Ok({"testcard", "-o", At("card.png")});
  // The card is given for both image inputs, so a difference from the card comes from the warp and
  // not from a second picture.
  Ok({"render", "Meshwarp", "-i", At("card.png"), "-i", At("card.png"), "--shapes", shapes, "-s", "G0 S to D Move=1",
      "-o", At("warped.png"), "--save", At("warp.flow")});
  // Neither --shapes nor -s is given here, so the flow has to supply the shapes and the Move
  // value.
  Ok({"render", "Meshwarp", "--load", At("warp.flow"), "-i", At("card.png"), "-i", At("card.png"), "-o", At("loaded.png")});
  EXPECT_NE(Bytes(At("warped.png")), Bytes(At("card.png")));
  EXPECT_EQ(Bytes(At("loaded.png")), Bytes(At("warped.png")));

  // A file that is not whole shape text, or an operator that keeps no shapes.
  std::ofstream(At("cut.shapes")) << ReadAll(shapes).substr(0, 200);
  std::ofstream(At("empty.shapes")) << " \n";
  const std::pair<std::vector<std::string>, std::string> errors[] = {
      {{"Meshwarp", "-i", At("card.png"), "-i", At("card.png"), "--shapes", At("cut.shapes")}, "damaged"},
      {{"Meshwarp", "-i", At("card.png"), "-i", At("card.png"), "--shapes", At("empty.shapes")}, "holds no shapes"},
      {{"Meshwarp", "-i", At("card.png"), "-i", At("card.png"), "--shapes", At("none.shapes")}, "No such file"},
      {{"Trace", "-i", At("card.png"), "--shapes", shapes}, "keeps no shapes"},
  };
  for (const auto& [args, message] : errors) {
    std::vector<std::string> command{"render"};
    command.insert(command.end(), args.begin(), args.end());
    // The output comes last, so that each case can be checked for having left no picture behind.
    command.insert(command.end(), {"-o", At("bad.png")});
    const Result r = Run(command);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(At("bad.png")));
  }
}

TEST_F(FxHost, APointerScriptDrawsCurvesThatAreSavedAndRenderedAndTheOverlayIsWritten) {
  Ok({"testcard", "--size", "320x240", "-o", At("card.png")});
  // Three clicks at x 60, 160 and 260 on row 120 set the points; after the change of tool a drag
  // takes the middle one from row 120 up to row 80. The comment and the blank line must be
  // skipped.
  std::ofstream(At("draw.txt")) << "# a curve across the card, its middle pulled up\n"
                                   "tool 10\n"
                                   "press 60 120\nrelease 60 120\n"
                                   "press 160 120\nrelease 160 120\n"
                                   "press 260 120\nrelease 260 120\n"
                                   "\n"
                                   "tool 2\n"
                                   "press 160 120\nmove 160 100\nmove 160 80\nrelease 160 80\n";
  const std::vector<std::string> images{"-i", At("card.png"), "-i", At("card.png")};
  std::vector<std::string> draw{"render", "Meshwarp", "--pointer", At("draw.txt"), "--overlay", At("overlay.png"),
                                "-s", "G0 S to D Move=1", "-o", At("warped.png"), "--save", At("drawn.flow")};
  // Inserted after "render" and the operator name.
  draw.insert(draw.begin() + 2, images.begin(), images.end());
  Ok(draw);
  EXPECT_NE(Bytes(At("warped.png")), Bytes(At("card.png")));
  std::vector<std::string> load{"render", "Meshwarp", "--load", At("drawn.flow"), "-o", At("loaded.png")};
  // Four places on: after "render", the operator, --load and its file.
  load.insert(load.begin() + 4, images.begin(), images.end());
  Ok(load);
  // The flow keeps the shapes in six decimals: the same warp within a level
  // or two.
  const std::vector<std::uint8_t> loaded = Bytes(At("loaded.png"));
  const std::vector<std::uint8_t> warped = Bytes(At("warped.png"));
  ASSERT_EQ(loaded.size(), warped.size());
  // Guards the tolerance below: a flow that lost the curves would give the plain card, which could
  // otherwise pass where the warp is small.
  EXPECT_NE(loaded, Bytes(At("card.png")));
  std::size_t far = 0;
  // Counts channel bytes that differ by more than 8. The subtraction is done in int, so it cannot
  // wrap.
  for (std::size_t i = 0; i < loaded.size(); ++i) far += std::abs(loaded[i] - warped[i]) > 8 ? 1 : 0;
  // Under half a percent: 320 * 240 * 4 = 307200 bytes allow fewer than 1536 far ones.
  EXPECT_LT(far, loaded.size() / 200);
  // The overlay: the card with the tool bar and the curves over it.
  fxhost::ImageHandle overlay = Picture(At("overlay.png"));
  fxhost::ImageHandle card = Picture(At("card.png"));
  ASSERT_TRUE(overlay && card);
  EXPECT_EQ(overlay->Width, 320);
  EXPECT_EQ(overlay->Height, 240);
  EXPECT_NE(fxtest::PixelAt(*overlay, 30, 30), fxtest::PixelAt(*card, 30, 30));  // the first button
  // A pixel in the lower right, away from tool bar and curves, shows that the overlay leaves the
  // picture under it as it was.
  EXPECT_EQ(fxtest::PixelAt(*overlay, 300, 220), fxtest::PixelAt(*card, 300, 220));

  const std::pair<std::string, std::string> errors[] = {
      {"tool 5\n", "draw.txt:1: tool takes one of"},
      {"\n# fine\npress 10\n", "bad.txt:3: press takes the pixel X Y"},
      {"move 1 nan\n", "bad.txt:1: move takes"},
      {"click 1 2\n", "\"click\" is not"},
  };
  for (const auto& [script, message] : errors) {
    // draw.txt is overwritten here, so the runs that need the real script have to come first.
    std::ofstream(At(message.starts_with("draw") ? "draw.txt" : "bad.txt")) << script;
    std::vector<std::string> bad{"render", "Meshwarp", "--pointer",
                                 At(message.starts_with("draw") ? "draw.txt" : "bad.txt"), "-o", At("bad.png")};
    bad.insert(bad.begin() + 2, images.begin(), images.end());
    const Result r = Run(bad);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(At("bad.png")));
  }
  std::ofstream(At("tool.txt")) << "tool 2\n";
  // A valid script can still be wrong for the operator: Trace has no tool bar to choose a tool
  // from.
  const Result noBar = Run({"render", "Trace", "-i", At("card.png"), "--pointer", At("tool.txt"), "-o", At("bad.png")});
  EXPECT_EQ(noBar.status, 2);
  EXPECT_NE(noBar.err.find("has no tool bar"), std::string::npos) << noBar.err;
}

TEST_F(FxHost, TheReadmeCommandTracesTheTestCard) {
  Ok({"testcard", "-o", At("card.png")});
  // The operator name is lower case, as display names match in any case.
  Ok({"render", "trace", "-i", At("card.png"), "-s", "Over image=1", "-s", "Colour=MONO", "-o", At("traced.png")});
  fxhost::ImageHandle card = Picture(At("card.png"));
  fxhost::ImageHandle traced = Picture(At("traced.png"));
  ASSERT_TRUE(card && traced);
  EXPECT_EQ(card->Width, 384);
  EXPECT_EQ(card->Height, 256);
  long white = 0;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 384; ++x) white += fxtest::PixelAt(*traced, x, y) == Rgba{255, 255, 255, 255};
  }
  // Loose bounds: more than 3072 white pixels, so contours were drawn, and fewer than 49152, half
  // the picture, so it was not simply filled.
  EXPECT_GT(white, 384 * 8);  // contours of the bars, ramps and rings
  EXPECT_LT(white, 384 * 256 / 2);
  Ok({"testcard", "--size", "1x1", "-o", At("tiny.png")});
  Ok({"render", "Trace", "-i", At("tiny.png"), "-o", At("tiny-traced.png")});
  // A single pixel has no neighbour to form a contour with: the result is four zero bytes, and the
  // smallest size must not fail.
  EXPECT_EQ(Bytes(At("tiny-traced.png")), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST_F(FxHost, PointsPresetsPressesAndOptionalImagesReachTheOperator) {
  // The probe writes what it was given into its first two pixels:
  // (Level, Centre x, Centre y) * 200 and the presses; the extra image
  // connected, the aspect * 10 and the time.
  auto input = fxtest::MakeImage(4, 2, Rgba{1, 2, 3, 4});
  const std::string in = Png("in.png", *input);
  // values and more are the expected first two pixels. The default 0.5 gives 0.5 * 200 = 100, and
  // an aspect of 1 gives 10. Settings apply in the order given: Preset=Quarter and then Level=0.9
  // gives 180, while Level=0.9 and then Preset=half gives 100. In the keyed row Level at 7 is
  // (0.25 + 1) / 2 = 0.625, so 125.
  const struct {
    std::vector<std::string> args;
    Rgba values, more;
  } cases[] = {
      {{}, {100, 100, 100, 0}, {0, 10, 0, 255}},
      {{"-s", "Centre=0.2,0.9", "-s", "Cent@3=0.4,0.1", "-t", "3"}, {100, 80, 20, 0}, {0, 10, 3, 255}},
      {{"-s", "Preset=Quarter"}, {50, 100, 100, 0}, {0, 10, 0, 255}},
      {{"-s", "Preset=Quarter", "-s", "Level=0.9"}, {180, 100, 100, 0}, {0, 10, 0, 255}},
      {{"-s", "Level=0.9", "-s", "Preset=half"}, {100, 100, 100, 0}, {0, 10, 0, 255}},
      {{"-s", "Level=0.9", "-s", "Preset=NO CHANGE"}, {180, 100, 100, 0}, {0, 10, 0, 255}},
      // The preset keys Level at 6 to 0.25; at 7 it is halfway to the key at 8.
      {{"-s", "Level@0=0", "-s", "Level@8=1", "-s", "Preset@6=1", "-t", "7"}, {125, 100, 100, 0}, {0, 10, 7, 255}},
      {{"--press", "Reset", "--press", "Rset@2"}, {100, 100, 100, 2}, {0, 10, 0, 255}},
      {{"-i", in, "--aspect", "2.5"}, {100, 100, 100, 0}, {1, 25, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "defaults" : c.args[1]);
    // The input picture is always connected; the last row adds a second -i, which fills the
    // optional image input.
    std::vector<std::string> args{"render", "probe", "-i", in, "-o", At("out.png")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The probe is no installed plug-in, so its directory has to be put on the search path before
    // it can be found by name.
    const Result r = Run(args, {{"FXHOST_PLUGIN_PATH", fs::path(PROBE_PATH).parent_path().string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    fxhost::ImageHandle out = Picture(At("out.png"));
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::PixelAt(*out, 0, 0), c.values);
    EXPECT_EQ(fxtest::PixelAt(*out, 1, 0), c.more);
    // A pixel the probe does not write to still holds the input's value, alpha included.
    EXPECT_EQ(fxtest::PixelAt(*out, 2, 1), (Rgba{1, 2, 3, 4}));
  }
  // What a preset set is saved with the operator and comes back with it.
  Ok({"render", PROBE_PATH, "-i", in, "-s", "Preset=Quarter", "-o", At("preset.png"), "--save", At("preset.flow")});
  Ok({"render", PROBE_PATH, "--load", At("preset.flow"), "-i", in, "-o", At("loaded.png")});
  fxhost::ImageHandle loaded = Picture(At("loaded.png"));
  ASSERT_TRUE(loaded);
  // Level 0.25 * 200 = 50 without the preset being given again.
  EXPECT_EQ(fxtest::PixelAt(*loaded, 0, 0), (Rgba{50, 100, 100, 0}));
  // Messages name the input by its label and quote what was typed, so the whole line is compared
  // here.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } errors[] = {
      {{"-s", "Centre=0.2"}, "\"Centre\" is a point: give x,y, not \"0.2\""},
      {{"-s", "Centre=0.2,y"}, "\"Centre\" is a point: give x,y, not \"0.2,y\""},
      {{"-s", "Level=1.5"}, "\"Level\": 1.5 is outside the allowed range 0..1"},
      {{"-s", "Reset=1"}, "\"Reset\" is a button: press it with --press"},
      {{"--press", "Preset"}, "\"Preset\" is not a button"},
  };
  for (const auto& e : errors) {
    std::vector<std::string> args{"render", PROBE_PATH, "-i", in, "-o", At("bad.png")};
    args.insert(args.end(), e.args.begin(), e.args.end());
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "fxhost: " + e.message + "\n");
    EXPECT_FALSE(fs::exists(At("bad.png")));
  }
}

// ---- Errors

TEST_F(FxHost, ErrorsExitWithTheirStatusAndOneLineAndWriteNothing) {
  auto input = Gradient();
  const std::string in = Png("in.png", *input);
  std::ofstream(At("text.png")) << "not a picture\n";
  std::ofstream(At("bogus.so")) << "not a plug-in\n";
  const std::string png_bytes = ReadAll(in);
  // 60 bytes hold the signature (8) and the IHDR chunk (25) and break off after that, so the file
  // is recognised as a PNG and fails later on than text.png does.
  std::ofstream(At("cut.png"), std::ios::binary) << png_bytes.substr(0, 60);
  Ok({"render", "Trace", "-i", in, "-o", At("first.png"), "--save", At("good.flow")});
  const std::string flow_bytes = ReadAll(At("good.flow"));
  // Five bytes off the end leave the header whole and cut the one entry, so the error names entry
  // 1.
  std::ofstream(At("cut.flow"), std::ios::binary) << flow_bytes.substr(0, flow_bytes.size() - 5);
  // Removed before the listing is taken, so that before holds just the files the cases read.
  fs::remove(At("first.png"));
  const std::set<std::string> before = Files();

  const std::string out = At("out.png");
  // Bad arguments and unreadable input give status 2; the directory that cannot be written to
  // gives 4. The last rows check that --save is compared with the pictures as a file, not as text:
  // "./" and ".." are seen through, %02d at frame 2 gives f02.png, and %3d at frame 12 gives "f
  // 12.png".
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
      {{"render", "Trace", "-i", in, "-o", out, "--bogus"}, 2, "render: unknown option --bogus"},
      {{"render", "Trace", "-i", in}, 2, "render: give the output with -o"},
      {{"render", "Trace", "-i", in, "-o"}, 2, "render: the option -o needs a value"},
      {{"render", "NoSuchOp", "-i", in, "-o", out}, 2, "unknown operator \"NoSuchOp\""},
      {{"describe", "NoSuchOp"}, 2, "unknown operator \"NoSuchOp\""},
      {{"render", At("bogus.so"), "-i", in, "-o", out}, 2, "cannot load the plug-in " + At("bogus.so")},
      {{"render", HOSTCORE_PATH, "-i", in, "-o", out}, 2,
       std::string(HOSTCORE_PATH) + ": not a plug-in: it registers no operator class"},
      {{"render", "Trace", "-i", in, "-s", "Nope=1", "-o", out}, 2,
       "unknown input \"Nope\" (the inputs are \"Level\", \"Over image\", \"Colour\", \"Input\")"},
      {{"render", "Trace", "-i", in, "-s", "Level", "-o", out}, 2, "-s takes NAME=VALUE, not \"Level\""},
      {{"render", "Trace", "-i", in, "-s", "Level@x=1", "-o", out}, 2, "the time in \"Level@x=1\" is not a number"},
      {{"render", "Trace", "-i", in, "-s", "Level=abc", "-o", out}, 2, "\"Level\": \"abc\" is not a number"},
      {{"render", "Trace", "-i", in, "-s", "Level=nan", "-o", out}, 2, "\"Level\": \"nan\" is not a number"},
      {{"render", "Trace", "-i", in, "-s", "Level=-1", "-o", out}, 2,
       "\"Level\": -1 is outside the allowed range 0.."},
      {{"render", "Trace", "-i", in, "-s", "Colour=CMYK", "-o", out}, 2,
       "\"Colour\": \"CMYK\" is not an entry (\"RGB\", \"MONO\") or an index 0..1"},
      {{"render", "Trace", "-i", in, "-s", "Colour=2", "-o", out}, 2, "\"Colour\": \"2\" is not an entry"},
      {{"render", "Trace", "-i", in, "-s", "Over image=2", "-o", out}, 2,
       "\"Over image\" is a check box: give 0 or 1, not \"2\""},
      {{"render", "Trace", "-i", in, "-s", "Input=1", "-o", out}, 2, "\"Input\" is an image input: give it with -i"},
      {{"render", "Trace", "-i", in, "--press", "Level", "-o", out}, 2, "\"Level\" is not a button"},
      {{"render", "Trace", "-o", out}, 2, "the image input \"Input\" is required: give it with -i"},
      {{"render", "Trace", "-i", in, "-i", in, "-o", out}, 2, "TracePlugIn takes 1 image input(s), 2 given with -i"},
      {{"render", "Trace", "-i", At("none.png"), "-o", out}, 2, At("none.png") + ": No such file or directory"},
      {{"render", "Trace", "-i", At("text.png"), "-o", out}, 2, At("text.png") + ": not a PNG file"},
      {{"render", "Trace", "-i", At("cut.png"), "-o", out}, 2, At("cut.png") + ": unreadable PNG"},
      {{"render", "Trace", "-i", in, "-t", "soon", "-o", out}, 2, "the time \"soon\" is not a number"},
      {{"render", "Trace", "-i", in, "-f", "5..2", "-o", At("o%d.png")}, 2, "the frames \"5..2\" run backwards"},
      {{"render", "Trace", "-i", in, "-f", "1-3", "-o", At("o%d.png")}, 2, "the frames \"1-3\" are not FIRST..LAST"},
      {{"render", "Trace", "-i", in, "-f", "1..3", "-o", out}, 2, "with -f the output needs one %d field"},
      {{"render", "Trace", "-i", in, "-f", "1..3", "-o", At("o%d%d.png")}, 2, "with -f the output needs one %d field"},
      {{"render", "Trace", "-i", in, "-f", "1..3", "-o", At("o%s.png")}, 2, "holds a % that is not a %d field"},
      {{"render", "Trace", "-i", in, "-f", "1..3", "-t", "1", "-o", At("o%d.png")}, 2, "give -t or -f, not both"},
      {{"render", "Trace", "-i", in, "--aspect", "0", "-o", out}, 2, "the aspect \"0\" is not a positive number"},
      {{"render", "Trace", "-i", in, "--load", At("none.flow"), "-o", out}, 2,
       At("none.flow") + ": No such file or directory"},
      {{"render", "Trace", "-i", in, "--load", in, "-o", out}, 2, in + ": not a flow file"},
      {{"render", "Trace", "-i", in, "--load", At("cut.flow"), "-o", out}, 2,
       At("cut.flow") + ": flow entry 1: truncated flow"},
      {{"render", "Trace", "-i", in, "-o", At("no/such/dir/out.png")}, 4,
       At("no/such/dir/out.png") + ": cannot create a file in " + At("no/such/dir/")},
      {{"testcard", "--size", "0x5", "-o", out}, 2, "the size \"0x5\" is not WIDTHxHEIGHT"},
      {{"testcard", "--compression", "10", "-o", out}, 2, "testcard: the compression \"10\" is not a level 0..9"},
      {{"render", "Trace", "-i", in, "--compression", "-1", "-o", out}, 2, "the compression \"-1\" is not a level"},
      {{"render", "Trace", "-i", in, "--compression=fast", "-o", out}, 2, "the compression \"fast\" is not a level"},
      {{"render", "Trace", "-i", in, "-o", out, "--save", out}, 2, "render: the flow (--save " + out +
                                                                    ") would be written over a picture (-o " + out},
      {{"render", "Trace", "-i", in, "-o", out, "--save", (work / "." / "out.png").string()}, 2, "give them different files"},
      {{"render", "Trace", "-i", in, "-f", "0..3", "-o", At("f%02d.png"), "--save", At("f02.png")}, 2,
       "give them different files"},
      {{"render", "Trace", "-i", in, "-f", "-3..12", "-o", At("f%3d.png"), "--save", (work / ".." / "work" / "f 12.png").string()}, 2,
       "give them different files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("fxhost: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // One newline means one line: a second message or a usage text after the error would fail.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The listing covers hidden entries, so a temporary file left behind is noticed as well.
    EXPECT_EQ(Files(), before);
  }
}

TEST_F(FxHost, AChunkClaimingGigabytesInATinyFileCostsNoMemory) {
  // The signature and IHDR of a 4x4 RGBA picture, then a tEXt chunk whose
  // length says 0x7FFFFFF0: 50 bytes in all.
  const std::string header = ReadAll(Png("in.png", *Gradient(4, 4))).substr(0, 33);
  // The length has to be given, since the text holds a zero byte after "Title" that would end a
  // plain literal. The 17 bytes are 4 of length, 4 of type and 9 of data; with the 33 of signature
  // and IHDR that makes 50.
  std::ofstream(At("huge.png"), std::ios::binary)
      << header << std::string("\x7F\xFF\xFF\xF0tEXtTitle\0abc", 17);
  const Result r = Run({"render", "Trace", "-i", At("huge.png"), "-o", At("out.png")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "fxhost: " + At("huge.png") + ": unreadable PNG: tEXt: chunk data is too large\n");
  // 256 MB in kilobytes, far below the nearly 2 GB the chunk claims.
  EXPECT_LT(r.max_rss_kb, 256 * 1024);
  EXPECT_FALSE(fs::exists(At("out.png")));
}

// A grey PNG of width x height black pixels, written a row at a time.
void WriteBlackPng(const std::string& path, int width, int height) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // ASSERT works here because the function returns void; it leaves the helper, not the calling
  // test.
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // One row is reused for the whole height, so the test itself does not need memory for the large
  // picture.
  std::vector<png_byte> row(static_cast<std::size_t>(width), 0);
  // libpng reports errors by jumping back here with a value other than 0. The row is made before
  // this point, so the jump does not pass over its destructor.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
  } else {
    ADD_FAILURE() << "cannot write " << path;
  }
  // Both branches come here, so the writer and the file are released after an error too.
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers' shadow memory needs the address space that a limit takes
#else
constexpr bool kSanitized = false;
#endif

TEST_F(FxHost, AnImageTooLargeForTheMemoryIsBadInputNamingTheFileAndItsSize) {
  // Skipped at run time rather than left out, so the test is compiled in sanitizer builds as well.
  if (kSanitized) GTEST_SKIP() << "no address-space limit under the sanitizers";
  // 8192 x 8192 pixels take 256 MB; fxhost may have 192 MB of address space.
  WriteBlackPng(At("big.png"), 8192, 8192);
  // ulimit -v counts kilobytes: 192 * 1024 is 192 MB. The file itself is small, so opening and
  // starting to read it works, and what fails is the 8192 * 8192 * 4 bytes of pixels.
  const Result r = RunLimited("-v", 192 * 1024, {"render", "Trace", "-i", At("big.png"), "-o", At("out.png")});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "fxhost: " + At("big.png") + ": not enough memory for the image (8192 x 8192 pixels)\n");
  EXPECT_FALSE(fs::exists(At("out.png")));
}

TEST_F(FxHost, AFileSizeLimitFailsTheWriteAndLeavesNoTemporaryFile) {
  // 64 x 64 pixels of noise make a PNG of some 16 KB; the limit is 1 KB.
  auto noise = fxtest::MakeImage(64, 64, [](int x, int y) {
    // The unsigned factor makes the product wrap modulo 2^32, and the shift keeps the top byte, so
    // neighbours get unrelated values that compress badly. The picture is the same in every run.
    const auto v = static_cast<std::uint8_t>((x * 7919 + y * 104729) * 2654435761u >> 24);
    return Rgba{v, static_cast<std::uint8_t>(v * 3), static_cast<std::uint8_t>(v ^ 0x5A), 255};
  });
  const std::string in = Png("in.png", *noise);
  const std::set<std::string> before = Files();
  // ulimit -f counts blocks of 512 bytes, so 2 is 1 KB. The limit also holds for the captured
  // output, which one line of error stays under.
  const Result r = RunLimited("-f", 2, {"render", "Trace", "-i", in, "-s", "Level=2", "-s", "Over image=1", "-o",
                                        At("out.png")});
  // By default a write past the limit kills the process with SIGXFSZ, which would show here as 128
  // plus the signal. Status 4 means the failed write was reported instead.
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err.rfind("fxhost: " + At("out.png") + ": ", 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with(": File too large\n")) << r.err;
  // Neither the unfinished picture nor its temporary file may remain.
  EXPECT_EQ(Files(), before);
}

// A frame's picture is written while the next frame renders: when one
// cannot be written the range stops there, with the frames before it whole
// and nothing after it.
TEST_F(FxHost, AFrameRangeStopsAtTheFirstPictureThatCannotBeWritten) {
  // Frames 0 to 2 trace nothing (a black picture of some 100 bytes); from
  // frame 3 on the noise's contours make some 5 KB, over the 1 KB limit.
  auto noise = fxtest::MakeImage(64, 64, [](int x, int y) {
    const auto v = static_cast<std::uint8_t>((x * 7919 + y * 104729) * 2654435761u >> 24);
    return Rgba{v, static_cast<std::uint8_t>(v * 3), static_cast<std::uint8_t>(v ^ 0x5A), 255};
  });
  const std::string in = Png("in.png", *noise);
  // Level stays at 2, above what the picture can reach, up to frame 2 and drops to 0.5 at frame 3,
  // so f3.png is the first file too large to write.
  const Result r = RunLimited("-f", 2, {"render", "Trace", "-i", in, "-s", "Level@2=2", "-s", "Level@3=0.5", "-f",
                                        "0..6", "-o", At("f%d.png"), "--quiet"});
  EXPECT_EQ(r.status, 4) << r.err;
  // The error has to name frame 3 even if a later frame was already rendering when the write
  // failed.
  EXPECT_EQ(r.err.rfind("fxhost: " + At("f3.png") + ": ", 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with(": File too large\n")) << r.err;
  EXPECT_EQ(Files(), (std::set<std::string>{"in.png", "f0.png", "f1.png", "f2.png"}));
  for (const char* name : {"f0.png", "f1.png", "f2.png"}) {
    // 64 * 64 pixels of 4 zero bytes, alpha included: without the over mode an empty trace is
    // transparent black.
    EXPECT_EQ(Bytes(At(name)), std::vector<std::uint8_t>(64 * 64 * 4, 0)) << name;
  }
}

TEST_F(FxHost, AnInterruptStopsTheRenderAndLeavesOnlyWholeFrames) {
  auto input = Gradient(256, 256);
  const std::string in = Png("in.png", *input);
  // Far more frames than can finish during the test, so the process is still rendering when the
  // signal comes.
  const pid_t pid = Spawn({"render", "Trace", "-i", in, "-f", "0..1000000", "-o", At("f%07d.png")});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Waits for the second frame, so frame 0 is finished before the signal. The deadline keeps a
  // broken fxhost from hanging the test.
  while (!fs::exists(At("f0000001.png")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(fs::exists(At("f0000001.png")));
  kill(pid, SIGINT);
  const Result r = Wait(pid);
  // The status of a render that was stopped, not 128 + SIGINT: fxhost caught the signal and ended
  // by itself.
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("fxhost: interrupted"), std::string::npos) << r.err;
  const std::set<std::string> files = Files();
  // The frames written are 0 to n, each whole; no temporary file is left.
  std::size_t frames = 0;
  // The condition first formats the name of the next frame and then looks it up, so the loop ends
  // at the first number that is missing.
  for (char name[32]; std::snprintf(name, sizeof name, "f%07zu.png", frames), files.count(name); ++frames) {
    // Decoding the file shows that it is whole; a picture broken off half way would give no bytes.
    EXPECT_EQ(Bytes(At(name)).size(), 256u * 256 * 4) << name;
  }
  EXPECT_GE(frames, 2u);
  // The frames counted plus in.png must be everything there is. A frame after a gap or a temporary
  // file would make the total larger.
  EXPECT_EQ(files.size(), frames + 1) << *files.rbegin();
}

}  // namespace
