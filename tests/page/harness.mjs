// Starts what the page tests drive: headless Chromium and, per test, the page
// with a launcher behind it. With ORVANTA_LAUNCHER and ORVANTA_DEVSITE set (as
// CTest does) that is the real launcher in its browser mode against the local
// demo site; without them, a stand-in bridge in the page (fake_launcher.js),
// except in CI (ORVANTA_CI set, as scripts/test does), where the stand-in
// would pass for the launcher: there a missing program is a failure.
import { chromium } from "playwright-core";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const distDir = process.env.ORVANTA_PAGE_DIST || path.resolve(here, "../../frontend/dist");
export const artifactsDir = process.env.ORVANTA_PAGE_ARTIFACTS || path.resolve(here, "../../build/page-artifacts");
const launcherProgram = process.env.ORVANTA_LAUNCHER;
const devsiteProgram = process.env.ORVANTA_DEVSITE;
// More devsite arguments as a JSON array: the Windows run asks for a build
// with Windows' runtime and natives.
const devsiteExtraArgs = JSON.parse(process.env.ORVANTA_DEVSITE_ARGS || "[]");
export const realChain = Boolean(launcherProgram && devsiteProgram);
const inCI = Boolean(process.env.ORVANTA_CI) && process.env.ORVANTA_CI !== "0";

const demo = { login: "demo", password: "demo" };

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.ORVANTA_CHROMIUM || "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// A page of the launcher's window size that collects script errors.
async function newPage(browser) {
  const context = await browser.newContext({ viewport: { width: 420, height: 780 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (err) => errors.push(String(err)));
  return { context, page, errors };
}

// The page opened straight from its files, with no launcher behind it.
export async function openBare(browser) {
  const t = await newPage(browser);
  await t.page.goto(pathToFileURL(path.join(distDir, "index.html")).href);
  return t;
}

// Starts `program` and resolves with the first stdout line matching `pattern`
// (its first group). Rejects when the program ends or stays silent first.
function startAndRead(program, args, env, pattern, what) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    let settled = false;
    const timer = setTimeout(() => fail(what + " gave no address within 30 s"), 30000);
    const fail = (why) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      child.kill("SIGKILL");
      reject(new Error(why + "\n" + err));
    };
    child.stderr.on("data", (d) => {
      err += d;
    });
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(pattern);
      if (m && !settled) {
        settled = true;
        clearTimeout(timer);
        resolve({ child, url: m[1], stderr: () => err });
      }
    });
    child.on("error", (e) => fail(what + ": " + e.message));
    child.on("exit", (code) => fail(what + " ended with " + code + " before it listened"));
  });
}

function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

// The demo game outlives the launcher by design; stop the ones that run in
// this test's own folder.
function stopGamesUnder(dir) {
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    let cwd;
    try {
      cwd = readlinkSync(`/proc/${pid}/cwd`);
    } catch {
      continue;
    }
    if (cwd.startsWith(dir + path.sep)) {
      try {
        process.kill(Number(pid), "SIGKILL");
      } catch {
        // already gone
      }
    }
  }
}

let site;
let siteRoot;

// The demo site, shared by the tests of a run.
export async function startSite() {
  if (!realChain && inCI) {
    throw new Error(
      "ORVANTA_CI is set but ORVANTA_LAUNCHER or ORVANTA_DEVSITE is not: the page tests refuse the stand-in launcher in CI (build the launcher and devsite, run through ctest)",
    );
  }
  if (!realChain) return;
  siteRoot = mkdtempSync(path.join(os.tmpdir(), "orvanta-page-site-"));
  site = await startAndRead(
    devsiteProgram,
    // The demo game quits by itself too, should a test end before its cleanup.
    ["--build", path.join(siteRoot, "build"), "--init", "--game-lifetime", "20000", "--port", "0", "--prepare-cycles", "1",
      "--login", demo.login, "--password", demo.password, "--log", path.join(siteRoot, "site.log"),
      ...devsiteExtraArgs],
    process.env,
    /^(http:\/\/127\.0\.0\.1:\d+)\s*$/m,
    "devsite",
  );
}

export async function stopSite() {
  if (site) await stop(site.child);
  if (siteRoot) rmSync(siteRoot, { recursive: true, force: true });
}

// The page with a launcher behind it.
export async function openLauncher(browser) {
  if (!realChain && inCI) throw new Error("the page tests refuse the stand-in launcher in CI");
  return realChain ? openReal(browser) : openFake(browser);
}

// The page over the stand-in bridge whatever the run: for what the demo site
// cannot be made to do on cue.
export async function openStandIn(browser) {
  return openFake(browser);
}

async function openFake(browser) {
  const t = await newPage(browser);
  await t.page.addInitScript({ path: path.join(here, "fake_launcher.js") });
  await t.page.goto(pathToFileURL(path.join(distDir, "index.html")).href);
  await t.page.waitForFunction(() => "apiBase" in state);
  return {
    ...t,
    demo,
    async close() {
      await t.context.close();
    },
  };
}

async function openReal(browser) {
  const root = mkdtempSync(path.join(os.tmpdir(), "orvanta-page-"));
  const home = path.join(root, "home");
  mkdirSync(home);
  writeFileSync(
    path.join(home, "launcher.json"),
    JSON.stringify({ apiBase: site.url, java8: "", java21: "", remember: false }, null, 2),
    { mode: 0o600 },
  );
  const env = {
    ...process.env,
    ORVANTA_SHELL: "http",
    ORVANTA_LAUNCHER_HOME: home,
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_DATA_HOME: path.join(root, "data"),
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  let launcher;
  let t;
  try {
    launcher = await startAndRead(launcherProgram, [], env, /open (http:\/\/127\.0\.0\.1:\S+) in a browser/, "orvanta-launcher");
    t = await newPage(browser);
    await t.page.goto(launcher.url);
    await t.page.waitForFunction(() => "apiBase" in state);
  } catch (err) {
    if (t) await t.context.close();
    if (launcher) await stop(launcher.child);
    rmSync(root, { recursive: true, force: true });
    throw err;
  }
  return {
    ...t,
    demo,
    async close() {
      await t.context.close();
      await stop(launcher.child);
      stopGamesUnder(root);
      rmSync(root, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name + ".png");
  await page.screenshot({ path: file });
  return file;
}
