// Starts what the page tests drive: headless Chromium and, per test, the page
// with a bridge behind it.
import { chromium } from "playwright-core";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const distDir = process.env.ORVANTA_PAGE_DIST || path.resolve(here, "../../frontend/dist");
export const artifactsDir = process.env.ORVANTA_PAGE_ARTIFACTS || path.resolve(here, "../../build/page-artifacts");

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

// A page of the launcher's window size that fails the test on any script error.
export async function newPage(browser) {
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

// The page with the stand-in bridge.
export async function openLauncher(browser) {
  const t = await newPage(browser);
  await t.page.addInitScript({ path: path.join(here, "fake_launcher.js") });
  await t.page.goto(pathToFileURL(path.join(distDir, "index.html")).href);
  await t.page.waitForFunction(() => window.fakeLauncher.calls.some((c) => c[0] === "State"));
  return {
    ...t,
    demo: { login: "demo", password: "demo" },
    async close() {
      await t.context.close();
    },
  };
}

export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name + ".png");
  await page.screenshot({ path: file });
  return file;
}
