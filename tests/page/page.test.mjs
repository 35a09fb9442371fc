// The launcher page in a real browser, driven as a player drives it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { launchBrowser, openBare, openLauncher, openStandIn, screenshot, startSite, stopSite } from "./harness.mjs";

let browser;
before(async () => {
  await startSite();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await stopSite();
});

// Runs `body` with a fresh launcher behind the page and checks that the page
// threw nothing meanwhile.
async function withLauncher(body, open = openLauncher) {
  const t = await open(browser);
  try {
    await body(t);
    assert.deepEqual(t.errors, [], "script errors on the page");
  } finally {
    await t.close();
  }
}

const visible = (page, id) => page.locator("#" + id).isVisible();
const text = (page, id) => page.locator("#" + id).textContent();
const appState = (page) => page.evaluate(() => window.launcher.State());

async function signIn(t) {
  await t.page.fill("#login", "  " + t.demo.login + " ");
  await t.page.fill("#password", t.demo.password);
  await t.page.click("#login-btn");
  await t.page.locator("#main-view").waitFor({ state: "visible" });
}

async function messageIs(page, expected, bad) {
  try {
    await page.waitForFunction(
      ([expected, bad]) => {
        const m = document.getElementById("message");
        return m.textContent === expected && m.classList.contains("error") === bad;
      },
      [expected, bad],
    );
  } catch (err) {
    const m = await page.evaluate(() => {
      const m = document.getElementById("message");
      return { text: m.textContent, bad: m.classList.contains("error") };
    });
    assert.deepEqual(m, { text: expected, bad }, "the message line (" + err.message.split("\n")[0] + ")");
    throw err;
  }
}

test("outside the launcher the page says how to start it", async () => {
  const t = await openBare(browser);
  try {
    await messageIs(t.page, "Error: Запустите OrvantaLauncher.exe.", true);
    assert.ok(await visible(t.page, "login-view"));
    assert.ok(!(await visible(t.page, "main-view")));
    assert.deepEqual(t.errors, []);
  } finally {
    await t.context.close();
  }
});

test("sign-in keeps a wrong password and empties a good one", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    assert.ok(await visible(page, "login-view"));
    for (const id of ["main-view", "settings-view", "progress", "retry"]) {
      assert.ok(!(await visible(page, id)), id + " hidden at first");
    }
    assert.equal(await page.title(), "Orvanta Launcher");

    await page.fill("#login", t.demo.login);
    await page.fill("#password", "wrong-password");
    await page.press("#password", "Enter");
    await messageIs(page, "Неверный логин или пароль", true);
    assert.equal(await page.inputValue("#password"), "wrong-password");
    assert.ok(await visible(page, "login-view"));
    assert.ok(await page.isEnabled("#login-btn"));
    await screenshot(page, "sign-in");

    await page.check("#remember");
    await signIn(t);
    assert.equal(await page.inputValue("#password"), "");
    assert.equal(await text(page, "who"), t.demo.login);
    assert.equal(await text(page, "message"), "");
    const s = await appState(page);
    assert.equal(s.loggedIn, true);
    assert.equal(s.remember, true);
  });
});

test("the server list shows each server's status line", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    await signIn(t);
    const options = await page.$$eval("#server option", (os) => os.map((o) => [o.value, o.textContent]));
    const servers = (await appState(page)).servers;
    assert.deepEqual(options, servers.map((s) => [s.id, s.name]), "one option per server, in the site's order");
    assert.equal(await page.inputValue("#server"), servers[0].id, "the first server is chosen at first");

    const lines = {
      preparing: /^Орванта: новая сборка: ONLINE, игроков \d+ \/ \d+\. Сборка [\d.]+, сборка готовится на сервере\.$/,
      offline: /^Орванта: архив: OFFLINE, игроков — \/ —\. Сборка [\d.]+, [a-z]+ [\w.+-]+\.$/,
      demo: /^Орванта: демо: ONLINE, игроков \d+ \/ \d+\. Сборка [\d.]+, [a-z]+ [\w.+-]+\.$/,
    };
    for (const [id, line] of Object.entries(lines)) {
      await page.selectOption("#server", id);
      assert.match(await text(page, "meta"), line);
    }

    // The choice survives a redraw.
    await page.selectOption("#server", "offline");
    await page.evaluate(() => render());
    assert.equal(await page.inputValue("#server"), "offline");

    await page.selectOption("#server", "demo");
    await screenshot(page, "main");

    // The list can be asked for again; the choice stays.
    await page.click("#refresh-btn");
    await messageIs(page, "Список серверов обновлён", false);
    assert.equal(await page.inputValue("#server"), "demo");
  });
});

test("a sign-in whose server list failed shows the main view with a way to ask again", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    const failure = "127.0.0.1 не отвечает: проверьте подключение к интернету и попробуйте ещё раз";
    await page.evaluate((text) => {
      window.fakeLauncher.listError = text;
    }, failure);
    await signIn(t);
    await messageIs(page, failure, true);
    assert.equal(await page.inputValue("#password"), "", "signed in: the password is not kept");
    assert.equal(await text(page, "meta"), "Нет доступных серверов.");
    await screenshot(page, "list-failed");

    await page.evaluate(() => {
      window.fakeLauncher.listError = "";
    });
    await page.click("#refresh-btn");
    await messageIs(page, "Список серверов обновлён", false);
    assert.equal(await page.inputValue("#server"), "demo");
    assert.ok((await page.$$("#server option")).length > 1);
  }, openStandIn);
});

test("a failed start's report stays in the window, its first line in view", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    const tail = Array.from({ length: 30 }, (_, i) => "[12:00:" + String(i).padStart(2, "0") + "] [main/INFO]: строка журнала " + (i + 1));
    const report = [
      "игра завершилась во время запуска: exit status 1",
      "command: /home/player/.local/share/orvanta/runtimes/java-17/bin/java -Xms2048M -Xmx2048M " +
        "-Djava.library.path=/home/player/.config/Orvanta/instances/demo/natives -cp " +
        "libraries/a.jar:libraries/b.jar:libraries/c.jar:versions/1.20.1.jar net.fabricmc.loader.impl.launch.knot.KnotClient " +
        "--username Steve --accessToken *** --userType legacy",
      "",
      ...tail,
    ].join("\n");
    await signIn(t);
    await page.evaluate((text) => {
      window.fakeLauncher.connectError = text;
    }, report);
    await page.click("#connect-btn");
    await messageIs(page, report, true);
    const box = await page.evaluate(() => {
      const m = document.getElementById("message");
      const detail = m.querySelector(".detail");
      const first = document.createRange();
      first.selectNodeContents(m.firstChild);
      const r = first.getBoundingClientRect();
      return {
        page: document.documentElement.scrollHeight,
        window: window.innerHeight,
        firstTop: r.top,
        firstBottom: r.bottom,
        firstText: m.firstChild.textContent,
        scrolls: detail.scrollHeight > detail.clientHeight,
        font: getComputedStyle(detail).fontFamily,
      };
    });
    assert.ok(box.page <= box.window, "the page stays within the window: " + box.page + " > " + box.window);
    assert.equal(box.firstText, "игра завершилась во время запуска: exit status 1");
    assert.ok(box.firstTop >= 0 && box.firstBottom <= box.window, "the first line is in view");
    assert.ok(box.scrolls, "the command line and log scroll inside their box");
    assert.match(box.font, /monospace/);
    assert.ok(await visible(page, "retry"));
    await screenshot(page, "crash-report");
  }, openStandIn);
});

test("the memory slider shows its value and saves it when released", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    await signIn(t);
    assert.equal(await page.inputValue("#memory"), "2048");
    assert.equal(await text(page, "memory-value"), "2048 МБ (2 ГБ)");

    await page.focus("#memory");
    await page.keyboard.press("ArrowRight");
    assert.equal(await text(page, "memory-value"), "2560 МБ (2,5 ГБ)");
    await page.keyboard.press("End");
    assert.equal(await text(page, "memory-value"), "8192 МБ (8 ГБ)");
    // The page keeps the View the launcher answered with.
    await page.waitForFunction(() => state.memoryMB === 8192);

    await page.keyboard.press("Home");
    assert.equal(await text(page, "memory-value"), "1024 МБ (1 ГБ)");
    await page.waitForFunction(() => state.memoryMB === 1024);
    assert.equal((await appState(page)).memoryMB, 1024);
    assert.equal(await text(page, "message"), "");
  });
});

test("two quick memory changes are saved in the player's order", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    await signIn(t);
    // The first change is taken up late, as a busy launcher thread would.
    await page.evaluate(() => {
      window.fakeLauncher.setMemoryDelaysMs = [300, 0];
    });
    await page.focus("#memory");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("End");
    await page.waitForFunction(() => window.fakeLauncher.calls.filter((c) => c[0] === "SetMemory").length === 2);
    await page.waitForFunction(() => window.fakeLauncher.setMemoryPending === 0);
    assert.equal(await page.evaluate(() => window.fakeLauncher.settings.memoryMB), 8192);
    assert.equal(await page.evaluate(() => state.memoryMB), 8192);
    assert.equal(await text(page, "memory-value"), "8192 МБ (8 ГБ)");
  }, openStandIn);
});

test("the technical box is saved as the player sets it", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    await signIn(t);
    assert.equal(await page.isChecked("#technical"), false);
    await page.check("#technical");
    await page.waitForFunction(() => state.technicalMode === true);
    await page.uncheck("#technical");
    await page.waitForFunction(() => state.technicalMode === false);
    assert.equal((await appState(page)).technicalMode, false);
  });
});

test("settings are saved trimmed, refused when empty, and Back drops edits", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    const site = (await appState(page)).apiBase;

    // From the sign-in view and back to it.
    await page.click("#settings-btn");
    assert.ok(await visible(page, "settings-view"));
    assert.ok(!(await visible(page, "login-view")));
    assert.equal(await page.inputValue("#api"), site);
    await page.click("#close-settings");
    assert.ok(await visible(page, "login-view"));

    await signIn(t);
    await page.click("#settings-btn-2");
    assert.ok(await visible(page, "settings-view"));
    await page.fill("#java8", "  /opt/java8/bin/java ");
    await page.fill("#java21", "");
    await page.click("#save-settings");
    await messageIs(page, "Настройки сохранены", false);
    assert.ok(await visible(page, "main-view"));
    const saved = await appState(page);
    assert.equal(saved.java8, "/opt/java8/bin/java");
    assert.equal(saved.java21, "");
    assert.equal(saved.apiBase, site);

    await page.click("#settings-btn-2");
    await page.fill("#api", "   ");
    await page.click("#save-settings");
    await messageIs(page, "укажите адрес сайта", true);
    assert.ok(await visible(page, "settings-view"));

    await page.fill("#java8", "/somewhere/else");
    await page.click("#close-settings");
    assert.ok(await visible(page, "main-view"));
    assert.equal(await page.inputValue("#api"), site);
    assert.equal(await page.inputValue("#java8"), "/opt/java8/bin/java");
  });
});

test("another site address signs out and says why", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    const site = (await appState(page)).apiBase;
    await signIn(t);
    await page.click("#settings-btn-2");
    await page.fill("#api", site + "/");
    await page.click("#save-settings");
    await messageIs(page, "Настройки сохранены", false);
    assert.ok(await visible(page, "main-view"), "the same site written differently keeps the sign-in");

    await page.click("#settings-btn-2");
    await page.fill("#api", "http://127.0.0.1:9");
    await page.click("#save-settings");
    await messageIs(page, "Адрес сайта изменён: войдите на новом сайте", false);
    assert.ok(await visible(page, "login-view"));
    const s = await appState(page);
    assert.equal(s.loggedIn, false);
    assert.equal(s.apiBase, "http://127.0.0.1:9");
    await screenshot(page, "site-changed");
  });
});

// Records every width the bar takes, so a test can see it move.
async function watchBar(page) {
  await page.evaluate(() => {
    window.barWidths = [];
    const bar = document.getElementById("bar");
    new MutationObserver(() => window.barWidths.push(bar.style.width)).observe(bar, {
      attributes: true,
      attributeFilter: ["style"],
    });
  });
}

// Records every "progress" event the page receives, beside the page's own
// handler.
async function recordProgress(page) {
  await page.evaluate(() => {
    window.progressRecords = [];
    window.launcher.on("progress", (r) => window.progressRecords.push(r));
  });
}

// The connection attempts that reached the pipeline, by their first record.
const attempts = (page) =>
  page.evaluate(() =>
    window.progressRecords
      .map((r) => r.message)
      .filter((m) => m.startsWith("Проверяю манифест ") || m === "Технический режим: список файлов не запрашиваю"),
  );

test("Connect shows live progress and a double click starts one attempt", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    await signIn(t);
    await watchBar(page);
    await recordProgress(page);
    await page.selectOption("#server", "demo");
    await page.dblclick("#connect-btn");
    // The retry button runs the same handler; a running attempt ignores it.
    await page.evaluate(() => connect());

    await messageIs(page, "Minecraft запущен", false);
    // The bar eases to its width; the picture shows where it settles.
    await page.waitForFunction(
      () => document.getElementById("bar").offsetWidth === document.getElementById("progress").clientWidth,
    );
    await screenshot(page, "connected");
    assert.ok(await visible(page, "progress"));
    const widths = await page.evaluate(() => window.barWidths);
    const percents = widths.map((w) => Number.parseFloat(w));
    assert.ok(percents.some((p) => p > 0 && p < 100), "the bar moved through " + widths.join(" "));
    assert.equal(widths.at(-1), "100%");
    assert.deepEqual(await attempts(page), ["Проверяю манифест demo"]);
    const phases = await page.evaluate(() => window.progressRecords.map((r) => r.phase));
    assert.deepEqual(phases.slice(-2), ["done", "done"]);
    assert.ok(await page.isDisabled("#connect-btn"), "busy until the window closes");
    assert.ok(!(await visible(page, "retry")));
  });
});

test("a failed attempt offers a retry that tries again", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    await signIn(t);
    await recordProgress(page);
    // Technical mode needs an earlier start of the build, which a new home lacks.
    await page.check("#technical");
    await page.click("#connect-btn");
    await page.locator("#retry").waitFor({ state: "visible" });
    await messageIs(page, "технический режим не нашёл прошлый запуск. Один раз запустите без галочки, лаунчер запомнит сборку", true);
    assert.ok(await page.isEnabled("#connect-btn"));
    assert.equal(await page.evaluate(() => busy), false);
    const saved = await appState(page);
    assert.equal(saved.technicalMode, true, "the attempt's choice is kept");
    assert.equal(saved.memoryMB, 2048);

    await page.uncheck("#technical");
    await page.click("#retry");
    assert.ok(!(await visible(page, "retry")), "hidden while the new attempt runs");
    await messageIs(page, "Minecraft запущен", false);
    assert.deepEqual(await attempts(page), ["Технический режим: список файлов не запрашиваю", "Проверяю манифест demo"]);
  });
});

test("sign-out returns to the sign-in view", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    await page.check("#remember");
    await signIn(t);
    await page.click("#logout-btn");
    await messageIs(page, "Вы вышли", false);
    assert.ok(await visible(page, "login-view"));
    assert.ok(await page.isChecked("#remember"), "the remember choice stays");
    const s = await appState(page);
    assert.equal(s.loggedIn, false);
    assert.equal(s.servers, null);
  });
});

test("a sign-out that could not erase the remembered sign-in says so", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    const notice = "Вы вышли, но запомненный вход стереть не удалось: open /home/player/.local/share/orvanta/user.key: Is a directory";
    await page.evaluate((text) => {
      window.fakeLauncher.logoutNotice = text;
    }, notice);
    await signIn(t);
    await page.click("#logout-btn");
    await messageIs(page, notice, true);
    assert.ok(await visible(page, "login-view"));
  }, openStandIn);
});

test("signing out during a stalled attempt leaves the page usable after the next sign-in", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    await signIn(t);
    await page.evaluate(() => {
      window.fakeLauncher.stallConnect = true;
    });
    await page.click("#connect-btn");
    await messageIs(page, "Проверяю манифест demo", false);
    assert.ok(await page.isDisabled("#connect-btn"));
    await page.click("#logout-btn");
    await messageIs(page, "Вы вышли", false);
    await signIn(t);
    assert.ok(await page.isEnabled("#connect-btn"), "usable at once after the sign-in");
    assert.ok(!(await visible(page, "retry")));
    // The ended attempt's late answer does not speak over the page.
    assert.equal(await text(page, "message"), "");
    await page.click("#connect-btn");
    await messageIs(page, "Minecraft запущен", false);
  }, openStandIn);
});

// Evaluated through the browser's debugging protocol, which the launcher's
// content security policy (scripts from the page's own origin only) does not
// govern, unlike a script tag.
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// axe-core's findings on the page as it stands, as "rule: target" lines.
async function accessibilityFindings(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.flatMap((v) => v.nodes.map((n) => v.id + ": " + n.target.join(" ")));
  });
}

test("every view passes axe-core's checks", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    assert.deepEqual(await accessibilityFindings(page), [], "sign-in view");
    assert.equal(await page.locator("h1").textContent().then((s) => s.replace(/\s+/g, " ").trim()), "Orvanta Launcher");
    await page.click("#settings-btn");
    assert.deepEqual(await accessibilityFindings(page), [], "settings view");
    await page.click("#close-settings");
    await signIn(t);
    assert.deepEqual(await accessibilityFindings(page), [], "main view");
    await page.evaluate(() => {
      setProgress({ phase: "download", index: 3, total: 8, message: "Загрузка mods/a.jar" });
      say("игра завершилась сразу после старта\ncommand: java -jar x.jar\n\nline", true);
    });
    assert.deepEqual(await accessibilityFindings(page), [], "main view with progress and a report");
    const bar = await page.evaluate(() => {
      const p = document.getElementById("progress");
      return [p.getAttribute("role"), p.getAttribute("aria-valuenow"), p.getAttribute("aria-valuemax")];
    });
    assert.deepEqual(bar, ["progressbar", "38", "100"]);
    await page.evaluate(() => setProgress({ phase: "prepare", message: "Проверяю манифест demo" }));
    assert.equal(await page.evaluate(() => document.getElementById("progress").hasAttribute("aria-valuenow")), false,
      "without a count the bar has no value");
  });
});

test("a keyboard alone signs in, picks a server, visits the settings and connects", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);
    assert.equal(await focused(), "login", "the sign-in view opens on its first field");
    await page.keyboard.type(t.demo.login);
    await page.keyboard.press("Enter");
    // An empty password is the site's to refuse; the sign-in view stays.
    await messageIs(page, "Укажите логин и пароль", true);
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "password");
    await page.keyboard.type(t.demo.password);
    await page.keyboard.press("Enter");
    await page.locator("#main-view").waitFor({ state: "visible" });
    assert.equal(await focused(), "server", "the main view opens on the server list");

    const first = await page.inputValue("#server");
    await page.keyboard.press("ArrowDown");
    assert.notEqual(await page.inputValue("#server"), first);
    await page.keyboard.press("ArrowUp");
    assert.equal(await page.inputValue("#server"), first);

    // Tab on to a button and press it, as a keyboard does.
    async function tabTo(id) {
      for (let i = 0; i < 20 && (await focused()) !== id; i++) await page.keyboard.press("Tab");
      assert.equal(await focused(), id);
    }
    await tabTo("settings-btn-2");
    await page.keyboard.press("Enter");
    assert.ok(await visible(page, "settings-view"));
    assert.equal(await focused(), "api", "the settings open on their first field");
    await page.keyboard.press("Escape");
    assert.ok(await visible(page, "main-view"), "Escape leaves the settings");
    assert.equal(await focused(), "server");

    await tabTo("connect-btn");
    await page.keyboard.press("Enter");
    await messageIs(page, "Minecraft запущен", false);
    assert.equal(await page.inputValue("#server"), first);
  });
});

test("the page's own rules: memory text, bar width, redraws and escaping", async () => {
  await withLauncher(async (t) => {
    const { page } = t;
    const memory = await page.evaluate(() => [1024, 1536, 2048, 2560, 8192].map(formatMemory));
    assert.deepEqual(memory, ["1024 МБ (1 ГБ)", "1536 МБ (1,5 ГБ)", "2048 МБ (2 ГБ)", "2560 МБ (2,5 ГБ)", "8192 МБ (8 ГБ)"]);

    const bars = await page.evaluate(() =>
      [{ total: 0 }, { index: 3, total: 8 }, { index: 9, total: 8 }, {}, { index: 8, total: 8, phase: "done" }].map((r) => {
        setProgress({ phase: "download", ...r });
        return document.getElementById("bar").style.width;
      }),
    );
    assert.deepEqual(bars, ["35%", "38%", "100%", "35%", "100%"]);

    const view = (extra) => ({
      loggedIn: true, login: "x", apiBase: "", java8: "", java21: "", remember: false,
      memoryMB: 0, technicalMode: false, servers: [], notice: "", ...extra,
    });
    const server = (id, name, status) => ({
      id, name, minecraftVersion: "1.12.2", loader: "forge", loaderVersion: "14.23.5", status,
    });
    const cases = [
      { name: "signed out wins over everything", view: view({ loggedIn: false, servers: [server("a", "A", {})] }), shown: "login-view" },
      { name: "memory 0 reads as 2048", view: view({ memoryMB: 0 }), shown: "main-view", memory: ["2048", "2048 МБ (2 ГБ)"] },
      { name: "saved memory", view: view({ memoryMB: 4608 }), shown: "main-view", memory: ["4608", "4608 МБ (4,5 ГБ)"] },
      { name: "empty list", view: view({ servers: null }), shown: "main-view", meta: "Нет доступных серверов." },
      {
        name: "no player fields, unknown state",
        view: view({ servers: [server("a", "A", {})] }),
        shown: "main-view",
        meta: "A: UNKNOWN, игроков — / —. Сборка 1.12.2, forge 14.23.5.",
      },
      {
        name: "site text stays text",
        view: view({ servers: [server("x<b>", "<img src=x onerror=window.pwned=1>", { state: "<i>on</i>", playersOnline: 0, playersMax: 0 })] }),
        shown: "main-view",
        meta: "<img src=x onerror=window.pwned=1>: <i>on</i>, игроков 0 / 0. Сборка 1.12.2, forge 14.23.5.",
        option: "<img src=x onerror=window.pwned=1>",
      },
    ];
    for (const c of cases) {
      const got = await page.evaluate((v) => {
        selected = "";
        render(v);
        const shown = ["login-view", "main-view", "settings-view"].filter((id) => !document.getElementById(id).classList.contains("hidden"));
        return {
          shown,
          memory: [document.getElementById("memory").value, document.getElementById("memory-value").textContent],
          meta: document.getElementById("meta").textContent,
          option: document.querySelector("#server option")?.textContent,
          api: document.getElementById("api").value,
          pwned: window.pwned === 1 || document.querySelector("#meta *, #server option *") !== null,
        };
      }, c.view);
      assert.deepEqual(got.shown, [c.shown], c.name);
      assert.equal(got.api, "https://orvanta.example", c.name + ": the default site address fills an empty one");
      if (c.memory) assert.deepEqual(got.memory, c.memory, c.name);
      if (c.meta) assert.equal(got.meta, c.meta, c.name);
      if (c.option) assert.equal(got.option, c.option, c.name);
      assert.equal(got.pwned, false, c.name);
    }

    // A chosen server that left the list gives way to the first one.
    const chosen = await page.evaluate(([a, b, c]) => {
      render({ loggedIn: true, servers: [a, b] });
      document.getElementById("server").value = "b";
      document.getElementById("server").dispatchEvent(new Event("change"));
      const kept = [selected, document.getElementById("server").value];
      render({ loggedIn: true, servers: [a, b, c] });
      kept.push(document.getElementById("server").value);
      render({ loggedIn: true, servers: [c, a] });
      kept.push(document.getElementById("server").value, selected);
      return kept;
    }, [server("a", "A", {}), server("b", "B", {}), server("c", "C", {})]);
    assert.deepEqual(chosen, ["b", "b", "b", "c", "c"]);

    // Connect with nothing to choose asks for a server and calls nothing.
    await recordProgress(page);
    await page.evaluate(() => render({ loggedIn: true, servers: [] }));
    await page.click("#connect-btn");
    await messageIs(page, "Выберите сервер", true);
    await page.click("#mods-btn");
    await messageIs(page, "Выберите сервер", true);
    assert.equal(await page.evaluate(() => busy), false);
    assert.deepEqual(await page.evaluate(() => window.progressRecords), []);
  });
});
