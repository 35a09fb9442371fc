// The launcher page. It keeps nothing of its own beyond the last View, the
// chosen server and whether a connection attempt is running; everything else
// comes from the launcher through window.launcher.
"use strict";

let state = { servers: [] };
let busy = false;
let selected = "";
// Counts connection attempts; a sign-out ends the running one, whose late
// answer then no longer speaks for the page.
let attempt = 0;

function byId(id) {
  return document.getElementById(id);
}

function api() {
  if (!window.launcher) {
    throw new Error("Запустите OrvantaLauncher.exe.");
  }
  return window.launcher;
}

// The launcher rejects with the error's text; anything else (our own Error)
// reads as its usual string form.
function errorText(err) {
  return String(err);
}

// The site address used until the player sets one: the address field's
// placeholder, so the build can change it in one place.
function defaultSite() {
  return byId("api").placeholder;
}

// The field a view opens with, for keyboards and screen readers.
const firstField = { "login-view": "login", "main-view": "server", "settings-view": "api" };

function show(view) {
  const opening = byId(view).classList.contains("hidden");
  for (const id of ["login-view", "main-view", "settings-view"]) {
    byId(id).classList.toggle("hidden", id !== view);
  }
  if (opening) {
    byId(firstField[view]).focus();
  }
}

// A text of several lines (a failed start: what happened, the command line
// and the log's last lines) keeps its first line in view and the rest in a
// bounded, scrollable monospace block below it.
function say(text, bad) {
  const line = byId("message");
  const all = text || "";
  const cut = all.indexOf("\n");
  if (cut < 0) {
    line.textContent = all;
  } else {
    const detail = document.createElement("pre");
    detail.className = "detail";
    detail.tabIndex = 0;
    detail.textContent = all.slice(cut + 1);
    line.replaceChildren(all.slice(0, cut), "\n", detail);
  }
  line.classList.toggle("error", bad === true);
}

function selectedServer() {
  const id = byId("server").value;
  return (state.servers || []).find((s) => s.id === id);
}

function formatMemory(mb) {
  const gb = mb / 1024;
  const gbText = Number.isInteger(gb) ? String(gb) : String(gb).replace(".", ",");
  return mb + " МБ (" + gbText + " ГБ)";
}

function memoryValue() {
  const value = Number(byId("memory").value);
  return value >= 1024 ? value : 2048;
}

function showMemory(mb) {
  const value = mb >= 1024 ? mb : 2048;
  const slider = byId("memory");
  slider.value = String(value);
  // The track's filled part, drawn by the style sheet.
  slider.style.setProperty("--fill", ((Number(slider.value) - 1024) * 100) / (8192 - 1024) + "%");
  byId("memory-value").textContent = formatMemory(value);
}

function renderMeta() {
  const meta = byId("meta");
  const server = selectedServer();
  if (!server) {
    meta.textContent = "Нет доступных серверов.";
    return;
  }
  const status = server.status || {};
  const count = (n) => (n === null || n === undefined ? "—" : String(n));
  const build = server.loaderVersion
    ? (server.loader || "") + " " + server.loaderVersion
    : "сборка готовится на сервере";
  meta.textContent =
    (server.name || "") + ": " + (status.state || "UNKNOWN") +
    ", игроков " + count(status.playersOnline) + " / " + count(status.playersMax) +
    ". Сборка " + (server.minecraftVersion || "") + ", " + build + ".";
}

function render(next) {
  if (next) {
    state = next;
  }
  byId("api").value = state.apiBase || defaultSite();
  byId("java8").value = state.java8 || "";
  byId("java21").value = state.java21 || "";
  byId("remember").checked = state.remember === true;
  if (!state.loggedIn) {
    show("login-view");
    return;
  }
  byId("who").textContent = state.login || "";

  const list = byId("server");
  const before = list.value;
  const options = (state.servers || []).map((server) => {
    const option = document.createElement("option");
    option.value = server.id;
    option.textContent = server.name;
    return option;
  });
  list.replaceChildren(...options);
  const wanted = selected || before;
  if (wanted && options.some((option) => option.value === wanted)) {
    list.value = wanted;
  }
  selected = list.value;

  showMemory(state.memoryMB || 2048);
  byId("technical").checked = state.technicalMode === true;
  renderMeta();
  show("main-view");
}

function setProgress(record) {
  const r = record || {};
  byId("progress").classList.remove("hidden");
  const index = Number(r.index) || 0;
  const total = Number(r.total) || 0;
  const percent = total > 0 ? Math.max(0, Math.min(100, Math.round((index * 100) / total))) : 35;
  byId("bar").style.width = percent + "%";
  // Without a count the bar only says that something happens.
  setBarValue(total > 0 ? percent : null);
  if (r.message) {
    say(r.message, r.phase === "error");
  }
  if (r.phase === "error") {
    busy = false;
    byId("connect-btn").disabled = false;
    byId("retry").classList.remove("hidden");
  }
  if (r.phase === "done") {
    byId("bar").style.width = "100%";
    setBarValue(100);
  }
}

function setBarValue(percent) {
  const track = byId("progress");
  if (percent === null) {
    track.removeAttribute("aria-valuenow");
  } else {
    track.setAttribute("aria-valuenow", String(percent));
  }
}

async function enter() {
  say("");
  const button = byId("login-btn");
  button.disabled = true;
  try {
    const view = await api().Login(byId("login").value.trim(), byId("password").value, byId("remember").checked);
    render(view);
    byId("password").value = "";
  } catch (err) {
    // A sign-in whose server list failed still signed the player in: the
    // main view shows, with the list's error and a way to ask again.
    const view = await signedInView();
    if (view) {
      render(view);
      byId("password").value = "";
    }
    say(errorText(err), true);
  } finally {
    button.disabled = false;
  }
}

async function signedInView() {
  try {
    const view = await api().State();
    return view && view.loggedIn ? view : null;
  } catch {
    return null;
  }
}

async function refreshServers() {
  const button = byId("refresh-btn");
  button.disabled = true;
  try {
    render(await api().RefreshServers());
    say("Список серверов обновлён");
  } catch (err) {
    say(errorText(err), true);
  } finally {
    button.disabled = false;
  }
}

async function connect() {
  if (busy) {
    return;
  }
  const id = byId("server").value;
  if (!id) {
    say("Выберите сервер", true);
    return;
  }
  selected = id;
  busy = true;
  const mine = ++attempt;
  byId("connect-btn").disabled = true;
  byId("retry").classList.add("hidden");
  say("Подготовка " + id);
  try {
    await api().Connect(id, memoryValue(), byId("technical").checked);
  } catch (err) {
    if (mine !== attempt) {
      return;
    }
    busy = false;
    byId("connect-btn").disabled = false;
    byId("retry").classList.remove("hidden");
    say(errorText(err), true);
  }
}

// The launcher ends a running attempt when the player signs out.
function endAttempt() {
  attempt++;
  busy = false;
  byId("connect-btn").disabled = false;
  byId("retry").classList.add("hidden");
  byId("progress").classList.add("hidden");
  byId("bar").style.width = "0";
  setBarValue(0);
}

async function logout() {
  try {
    const view = await api().Logout();
    render(view);
    endAttempt();
    say(view.notice || "Вы вышли", Boolean(view.notice));
  } catch (err) {
    say(errorText(err), true);
  }
}

async function openMods() {
  const id = byId("server").value;
  if (!id) {
    say("Выберите сервер", true);
    return;
  }
  selected = id;
  try {
    await api().OpenMods(id);
    say("Открыта папка модов");
  } catch (err) {
    say(errorText(err), true);
  }
}

// The launcher answers each call on its own thread, so two quick changes
// could be saved, and answered, in the wrong order; they go one at a time,
// each with the control's value when its turn comes.
let saving = Promise.resolve();
function inTurn(save) {
  const turn = saving.then(save);
  saving = turn.catch(() => {});
  return turn;
}

async function commitMemory() {
  try {
    await inTurn(async () => {
      state = await api().SetMemory(memoryValue());
    });
  } catch (err) {
    say(errorText(err), true);
  }
}

async function changeTechnical() {
  try {
    await inTurn(async () => {
      state = await api().SetTechnicalMode(byId("technical").checked);
    });
  } catch (err) {
    say(errorText(err), true);
  }
}

async function saveSettings() {
  try {
    const view = await api().SaveSettings(
      byId("api").value.trim(), byId("java8").value.trim(), byId("java21").value.trim());
    state = view;
    // Another site address signs out; the launcher says why.
    say(view.notice || "Настройки сохранены");
    render();
  } catch (err) {
    say(errorText(err), true);
  }
}

async function start() {
  byId("login-btn").addEventListener("click", enter);
  for (const id of ["login", "password"]) {
    byId(id).addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        enter();
      }
    });
  }
  // Escape leaves the settings as "Назад" does.
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && !byId("settings-view").classList.contains("hidden")) {
      render();
    }
  });
  byId("connect-btn").addEventListener("click", connect);
  byId("retry").addEventListener("click", connect);
  byId("settings-btn").addEventListener("click", () => show("settings-view"));
  byId("settings-btn-2").addEventListener("click", () => show("settings-view"));
  byId("close-settings").addEventListener("click", () => render());
  byId("logout-btn").addEventListener("click", logout);
  byId("refresh-btn").addEventListener("click", refreshServers);
  byId("mods-btn").addEventListener("click", openMods);
  byId("server").addEventListener("change", () => {
    selected = byId("server").value;
    renderMeta();
  });
  byId("memory").addEventListener("input", () => showMemory(memoryValue()));
  byId("memory").addEventListener("change", commitMemory);
  byId("technical").addEventListener("change", changeTechnical);
  byId("save-settings").addEventListener("click", saveSettings);

  try {
    const launcher = api();
    if (typeof launcher.on === "function") {
      launcher.on("progress", setProgress);
    }
    render(await launcher.State());
  } catch (err) {
    say(errorText(err), true);
  }
  // The view the page opened with starts on its first field too.
  const open = Object.keys(firstField).find((id) => !byId(id).classList.contains("hidden"));
  if (document.activeElement === document.body) {
    byId(firstField[open]).focus();
  }
}

// The launcher's window may run this script only once the page has loaded.
if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", start);
} else {
  start();
}
