// A stand-in for the launcher's bridge, loaded before the page: the App's
// rules in miniature over the demo site's data, so the page can be driven
// without the launcher. Tests steer it through window.fakeLauncher.
(() => {
  const servers = () => [
    {
      id: "demo", name: "Орванта: демо", minecraftVersion: "1.20.1", loader: "fabric",
      loaderVersion: "0.15.11", javaVersion: 17, host: "127.0.0.1", port: 25565, authMode: "offline_explicit",
      status: { state: "ONLINE", playersOnline: 3, playersMax: 20, version: "1.20.1", motd: "", latencyMs: 12, error: "" },
    },
    {
      id: "preparing", name: "Орванта: новая сборка", minecraftVersion: "1.20.1", loader: "fabric",
      loaderVersion: "", javaVersion: 17, host: "127.0.0.1", port: 25566, authMode: "offline_explicit",
      status: { state: "ONLINE", playersOnline: 0, playersMax: 20, version: "1.20.1", motd: "", latencyMs: 14, error: "" },
    },
    {
      id: "offline", name: "Орванта: архив", minecraftVersion: "1.20.1", loader: "fabric",
      loaderVersion: "0.15.11", javaVersion: 17, host: "127.0.0.1", port: 25567, authMode: "offline_explicit",
      status: { state: "OFFLINE", playersOnline: null, playersMax: null, version: "", motd: "", latencyMs: null, error: "сервер не отвечает" },
    },
  ];
  const fake = {
    settings: { apiBase: "https://orvanta.example", java8: "", java21: "", remember: false, memoryMB: 0, technicalMode: false },
    login: "",
    servers: null,
    calls: [],
    handlers: {},
    connected: new Set(),
    connectDelayMs: 150,
    // When set, the server list fails with this text.
    listError: "",
    // When set, Connect fails with this text, as a game that ended at once.
    connectError: "",
    // When set, Logout answers with this notice, as a sign-out that could
    // not erase the remembered sign-in from disk.
    logoutNotice: "",
    // When set, Connect waits until a sign-out ends it, as a stalled run does.
    stallConnect: false,
    endRun: null,
    // How long each next SetMemory waits before it saves, as a call the
    // launcher's threads take up late; and how many are still on their way.
    setMemoryDelaysMs: [],
    setMemoryPending: 0,
  };
  const view = () => ({
    loggedIn: fake.login !== "", login: fake.login, ...fake.settings,
    servers: fake.servers, notice: "",
  });
  const memoryOk = (mb) => Number.isInteger(mb) && mb >= 1024 && mb <= 8192 && mb % 512 === 0;
  const memoryError = "память игры должна быть от 1024 до 8192 МБ с шагом 512";
  const emit = (record) => {
    for (const h of fake.handlers.progress || []) {
      h({ phase: "", index: 0, total: 0, path: "", message: "", ...record });
    }
  };
  const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Results travel as JSON, as they do from the launcher.
  const copy = (v) => JSON.parse(JSON.stringify(v));

  window.fakeLauncher = fake;
  window.launcher = {
    async State() {
      fake.calls.push(["State"]);
      return copy(view());
    },
    async Login(login, password, remember) {
      fake.calls.push(["Login", login, password, remember]);
      await later(20);
      // As the demo site answers.
      if (login === "" || password === "") throw "Укажите логин и пароль";
      if (login !== "demo" || password !== "demo") throw "Неверный логин или пароль";
      fake.login = login;
      fake.settings.remember = remember;
      // As the launcher: a failed list fails the call, signed in anyway.
      if (fake.listError) {
        fake.servers = null;
        throw fake.listError;
      }
      fake.servers = servers();
      return copy(view());
    },
    async Logout() {
      fake.calls.push(["Logout"]);
      if (fake.endRun) fake.endRun();
      fake.login = "";
      fake.servers = null;
      return { ...copy(view()), notice: fake.logoutNotice };
    },
    async SaveSettings(api, java8, java21) {
      fake.calls.push(["SaveSettings", api, java8, java21]);
      if (api === "") throw "укажите адрес сайта";
      const base = (a) => a.replace(/\/+$/, "").toLowerCase();
      const moved = fake.login !== "" && base(api) !== base(fake.settings.apiBase);
      Object.assign(fake.settings, { apiBase: api, java8, java21 });
      if (moved) {
        if (fake.endRun) fake.endRun();
        fake.login = "";
        fake.servers = null;
        return { ...copy(view()), notice: "Адрес сайта изменён: войдите на новом сайте" };
      }
      return copy(view());
    },
    async SetMemory(mb) {
      fake.calls.push(["SetMemory", mb]);
      fake.setMemoryPending++;
      try {
        await later(fake.setMemoryDelaysMs.shift() || 0);
        if (!memoryOk(mb)) throw memoryError;
        fake.settings.memoryMB = mb;
        return copy(view());
      } finally {
        fake.setMemoryPending--;
      }
    },
    async SetTechnicalMode(on) {
      fake.calls.push(["SetTechnicalMode", on]);
      fake.settings.technicalMode = on;
      return copy(view());
    },
    async Connect(id, mb, technical) {
      fake.calls.push(["Connect", id, mb, technical]);
      if (fake.login === "") throw "сначала войдите";
      if (!memoryOk(mb)) throw memoryError;
      Object.assign(fake.settings, { memoryMB: mb, technicalMode: technical });
      if (fake.connectError) {
        emit({ phase: "launch", message: "Запускаю Minecraft" });
        emit({ phase: "error", message: fake.connectError });
        throw fake.connectError;
      }
      if (fake.stallConnect) {
        fake.stallConnect = false;
        emit({ phase: "prepare", message: "Проверяю манифест " + id });
        await new Promise((resolve) => {
          fake.endRun = resolve;
        });
        fake.endRun = null;
        throw "подключение прервано: вы вышли";
      }
      if (technical) {
        emit({ phase: "prepare", message: "Технический режим: список файлов не запрашиваю" });
        if (!fake.connected.has(id)) {
          const text = "технический режим не нашёл прошлый запуск. Один раз запустите без галочки, лаунчер запомнит сборку";
          emit({ phase: "error", message: text });
          throw text;
        }
      } else {
        const total = 8;
        emit({ phase: "prepare", message: "Проверяю манифест " + id });
        emit({ phase: "download", index: 0, total, message: "Сверяю файлы сборки" });
        for (let i = 1; i <= total; i++) {
          await later(fake.connectDelayMs / total);
          emit({ phase: "download", index: i, total, path: "mods/mod" + i + ".jar", message: "Загрузка mods/mod" + i + ".jar" });
        }
      }
      fake.connected.add(id);
      emit({ phase: "launch", message: "Запускаю Minecraft" });
      emit({ phase: "done", message: "Minecraft запущен, лаунчер закрывается" });
      emit({ phase: "done", message: "Minecraft запущен" });
      return null;
    },
    async OpenMods(id) {
      fake.calls.push(["OpenMods", id]);
      return null;
    },
    async RefreshServers() {
      fake.calls.push(["RefreshServers"]);
      if (fake.login === "") throw "сначала войдите";
      if (fake.listError) throw fake.listError;
      fake.servers = servers();
      return copy(view());
    },
    on(event, handler) {
      (fake.handlers[event] ||= []).push(handler);
    },
  };
})();
