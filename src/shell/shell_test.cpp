/*
 * Checks the shell's shared core without opening a window or a socket: the link, the reading and
 * answering of calls, typed arguments, the bridge script and the one-document page. The tests feed
 * handwritten JSON and small assets straight into the functions, and one also takes the launcher's
 * own page from Frontend(). Several walk a table of rows and name the failing row in the message,
 * so a new case is one more row.
 */
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/frontend.hpp"
#include "shell/internal.hpp"

namespace orvanta::shell {
namespace {

using json::Json;

TEST(ShellLink, EventsWaitForAPageAndKeepTheirOrder) {
  auto link = NewLink();
  Emit(*link, "progress", 1);
  Emit(*link, "progress", 2);
  std::vector<int> got;
  bool open = true;
  // Returning false plays a page that cannot take the event; the flag is captured by reference, so
  // the test can switch it later. Attaching delivers the waiting 1 and 2 at once.
  Attach(*link, [&](Event& e) {
    if (!open) return false;
    got.push_back(e.Value.get<int>());
    return true;
  });
  Emit(*link, "progress", 3);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));

  // No page takes them: they wait, and later ones queue behind them.
  open = false;
  Emit(*link, "progress", 4);
  open = true;
  // The page would accept again, but 4 is still waiting, so Emit queues 5 without trying to
  // deliver it. Were it tried, 5 would arrive before 4.
  Emit(*link, "progress", 5);
  EXPECT_EQ(got.size(), 3u);
  Attach(*link, [&](Event& e) {
    got.push_back(e.Value.get<int>());
    return true;
  });
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5}));

  EndRun(*link);
  // After EndRun the event is dropped, so the count stays at five.
  Emit(*link, "progress", 6);
  EXPECT_EQ(got.size(), 5u);
}

TEST(ShellLink, QuitBeforeTheRunEndsItAtOnce) {
  auto link = NewLink();
  // Without a run there is no callback to call; the request shows in BeginRun's refusal.
  Quit(*link);
  EXPECT_FALSE(BeginRun(*link, [] {}));

  auto running = NewLink();
  int quits = 0;
  ASSERT_TRUE(BeginRun(*running, [&] { ++quits; }));
  Quit(*running);
  EndRun(*running);
  // EndRun has already cleared the callback, so this second Quit must not raise the count to 2.
  Quit(*running);
  EXPECT_EQ(quits, 1);
}

TEST(ShellWire, ParseCallIsStrict) {
  auto ok = ParseCall(R"({"id":"a1","method":"Login","params":["x","y",true]})");
  ASSERT_TRUE(ok) << ok.error().What();
  EXPECT_EQ(ok->Id, "a1");
  EXPECT_EQ(ok->Method, "Login");
  EXPECT_EQ(ok->Params, Json::parse(R"(["x","y",true])"));
  // Leaving out params is allowed and reads as an empty array, unlike params of another type,
  // which the last row below refuses.
  auto bare = ParseCall(R"({"id":"b","method":"State"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Params, Json::array());

  struct Row {
    const char* text;
    const char* id;  // what CallId still finds
  } rows[] = {
      {"not json", ""},
      {"[1,2]", ""},
      {R"({"method":"State"})", ""},
      {R"({"id":"","method":"State"})", ""},
      {R"({"id":7,"method":"State"})", ""},
      {R"({"id":"c","method":5})", "c"},
      {R"({"id":"d","method":"State","params":{"a":1}})", "d"},
  };
  for (const Row& r : rows) {
    // The marker shows whether ParseCall wrote to the string: for valid JSON without a usable id
    // it has to be overwritten with an empty one.
    std::string id = "unset";
    EXPECT_FALSE(ParseCall(r.text, &id)) << r.text;
    EXPECT_EQ(CallId(r.text), r.id) << r.text;
    // Valid JSON is read once: the failed parse already says its id.
    if (r.text != std::string_view("not json")) {
      EXPECT_EQ(id, r.id) << r.text;
    }
  }
  // 129 characters are one more than an id may have.
  EXPECT_FALSE(ParseCall(R"({"id":")" + std::string(129, 'x') + R"(","method":"State"})"));
}

TEST(ShellWire, AnswersValuesErrorsAndUnknownMethods) {
  Bindings b;
  // Echo returns its arguments, so the non-ASCII text has to survive the whole way into the value.
  b.Operations["Echo"] = [](const Context&, const Json& p) -> Result<Json> { return p; };
  b.Operations["Fails"] = [](const Context&, const Json&) -> Result<Json> {
    return Fail("сначала войдите");
  };
  b.Operations["Throws"] = [](const Context&, const Json&) -> Result<Json> {
    throw std::runtime_error("boom");
  };

  EXPECT_EQ(Answer(b, Context::Background(), {"1", "Echo", Json::parse("[1,\"два\"]")}),
            Json::parse(R"({"id":"1","ok":true,"value":[1,"два"]})"));
  // The error's text reaches the page unchanged, with nothing put in front of it.
  EXPECT_EQ(Answer(b, Context::Background(), {"2", "Fails"}),
            Json::parse(R"({"id":"2","ok":false,"error":"сначала войдите"})"));
  EXPECT_EQ(Answer(b, Context::Background(), {"3", "Nope"}),
            Json::parse(R"({"id":"3","ok":false,"error":"unknown method \"Nope\""})"));
  Json thrown = Answer(b, Context::Background(), {"4", "Throws"});
  EXPECT_FALSE(thrown["ok"].get<bool>());
  // Looks for the exception's text alone, which leaves the wording around it free to change.
  EXPECT_NE(thrown["error"].get<std::string>().find("boom"), std::string::npos);
}

TEST(ShellWire, BindChecksEachArgument) {
  Operation op = Bind<std::string, int64_t, bool>([](std::string s, int64_t n, bool b) {
    return Result<Json>(Json::array({s, n, b}));
  });
  // 2048.0 is parsed as a floating-point number and has to reach the operation as the integer
  // 2048.
  auto ok = op(Context::Background(), Json::parse(R"(["a", 2048.0, true])"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, Json::parse(R"(["a", 2048, true])"));
  // Both ends of the int64_t range. Comparing the digits shows that the value took no detour
  // through a double, which would round the upper one to 9223372036854775808.
  for (const char* edge : {"9223372036854775807", "-9223372036854775808"}) {
    auto got = op(Context::Background(), Json::parse(std::string(R"(["a", )") + edge + ", false]"));
    ASSERT_TRUE(got) << edge;
    EXPECT_EQ((*got)[1].dump(), edge);
  }

  // The count is checked before the types, so the first two rows fail there. The two out-of-range
  // rows are 2^64 - 1 and 2^63, the latter being the first value that no longer fits.
  struct Row {
    const char* params;
    const char* error;
  } rows[] = {
      {R"(["a", 1])", "3 arguments expected, got 2"},
      {R"({"a":1})", "arguments: an array expected"},
      {R"([1, 1, true])", "argument 1: a text expected"},
      {R"(["a", 1.5, true])", "argument 2: an integer expected"},
      {R"(["a", "1", true])", "argument 2: an integer expected"},
      {R"(["a", 18446744073709551615, true])", "argument 2: an integer out of range"},
      {R"(["a", 9223372036854775808, true])", "argument 2: an integer out of range"},
      {R"(["a", 1, 0])", "argument 3: true or false expected"},
  };
  for (const Row& r : rows) {
    auto got = op(Context::Background(), Json::parse(r.params));
    ASSERT_FALSE(got) << r.params;
    EXPECT_EQ(got.error().What(), r.error) << r.params;
  }
}

TEST(ShellBridge, NamesEveryBoundMethodAndQuotesAnswers) {
  Bindings b;
  b.Operations["State"] = [](const Context&, const Json&) -> Result<Json> { return Json(); };
  b.Operations["Login"] = [](const Context&, const Json&) -> Result<Json> { return Json(); };
  std::string script = BridgeScript(b, Transport::Http, "/s3cret/__launcher/");
  // The names come out sorted, though State was bound first.
  EXPECT_NE(script.find(R"(const methods = ["Login","State"];)"), std::string::npos);
  EXPECT_NE(script.find(R"(const base = "/s3cret/__launcher/";)"), std::string::npos);
  // The script has no @ outside its placeholders, so none left means that they were all filled in.
  EXPECT_EQ(script.find('@'), std::string::npos);
  // The text is JSON inside a string literal, so the escaped quote of the error is escaped once
  // more.
  EXPECT_EQ(BridgeInvocation("settle", R"({"id":"1","error":"a\"b</script>"})"),
            R"(window.__launcherBridge.settle("{\"id\":\"1\",\"error\":\"a\\\"b</script>\"}");)");
}

TEST(ShellBridge, EachTransportPostsThroughItsOwnChannel) {
  Bindings b;
  struct Row {
    Transport transport;
    const char* name;
    const char* ready;  // how the bridge says it is there
  } rows[] = {
      {Transport::WebKit, R"("webkit")", "launcherReady.postMessage(base)"},
      {Transport::WebView2, R"("webview2")", R"(chrome.webview.postMessage("launcher:ready"))"},
      {Transport::Http, R"("http")", R"(new EventSource(base + "events"))"},
  };
  for (const Row& r : rows) {
    // The script carries the code of the three transports whichever is chosen; the transport
    // constant picks the branch when it runs.
    std::string script = BridgeScript(b, r.transport);
    EXPECT_NE(script.find(std::string("const transport = ") + r.name + ";"), std::string::npos)
        << r.name;
    EXPECT_NE(script.find(r.ready), std::string::npos) << r.name;
  }
}

TEST(ShellPage, FilesAreInlinedInOrderBehindTheContentRules) {
  // x.js is not among the assets on purpose: its async tag fits neither script form, so it stays
  // in the page and is not looked up. late.js stands before now.js but has to leave the markup.
  const Asset assets[] = {
      {"index.html",
       "<!doctype html><html><head><meta charset=\"utf-8\">"
       "<link rel=\"stylesheet\" href=\"a.css\"><script src=\"late.js\" defer></script>"
       "<script src=\"now.js\"></script><script src=\"x.js\" "
       "async></script></head><body><p>hi</p></body></html>"},
      {"a.css", "p { color: red; }"},
      {"late.js", "late();"},
      {"now.js", "now();"},
  };
  auto page = SelfContainedPage(assets, "'none'", "n0nce");
  ASSERT_TRUE(page);
  std::string policy = ContentPolicy("'none'", "'self' 'nonce-n0nce'");
  EXPECT_EQ(page->html,
            "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" "
            "content=\"" +
                policy +
                "\"><meta charset=\"utf-8\">"
                "<style>p { color: red; }</style><script nonce=\"n0nce\">now();</script>"
                "<script src=\"x.js\" async></script></head><body><p>hi</p></body></html>");
  EXPECT_EQ(page->later, std::vector<std::string>{"late();"});
  EXPECT_TRUE(page->scriptsWhileParsed);
  EXPECT_NE(policy.find("script-src 'self' 'nonce-n0nce';"), std::string::npos);

  // The launcher's own page becomes one document, its script left for later.
  auto own = SelfContainedPage(Frontend(), "'none'", "n0nce");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->html.find("<link rel=\"stylesheet\""), std::string::npos);
  EXPECT_EQ(own->html.find(" src=\""), std::string::npos);
  // Its one script is deferred, so not even an inline script element remains.
  EXPECT_EQ(own->html.find("<script"), std::string::npos);
  ASSERT_EQ(own->later.size(), 1u);
  EXPECT_FALSE(own->scriptsWhileParsed);
  EXPECT_NE(own->later[0].find("DOMContentLoaded"), std::string::npos);
}

TEST(ShellPage, APageThatCannotBeOneDocumentIsLoadedFileByFile) {
  // A remote address is looked up like a path and fails as a missing file. The upper-case
  // </SCRIPT> checks that letter case is ignored.
  struct Row {
    const char* what;
    const char* index;
    const char* css;
    const char* js;
  } rows[] = {
      {"a missing file", "<head><script src=\"gone.js\"></script></head><body></body>", "", ""},
      {"a remote file",
       "<head><script src=\"https://x.example/a.js\"></script></head><body></body>", "", ""},
      {"a script that ends its element", "<head><script src=\"a.js\"></script></head><body></body>",
       "", "s = '</SCRIPT>';"},
      {"a script that opens a comment", "<head><script src=\"a.js\"></script></head><body></body>",
       "", "s = '<!--';"},
      {"a style sheet that ends its element",
       "<head><link rel=\"stylesheet\" href=\"a.css\"></head><body></body>", "</style>", ""},
      {"no head", "<body></body>", "", ""},
      {"no body", "<head></head>", "", ""},
  };
  for (const Row& r : rows) {
    // Each row gets the same three files; those its page does not name are left unread.
    const Asset assets[] = {{"index.html", r.index}, {"a.css", r.css}, {"a.js", r.js}};
    EXPECT_FALSE(SelfContainedPage(assets, "'none'", "n")) << r.what;
  }
}

}  // namespace
}  // namespace orvanta::shell
