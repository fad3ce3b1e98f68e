// MurmelChat web client (demo build): conversations kept in local storage,
// simulated contacts that answer, incoming messages and calls with sounds.
// Everything runs in the page; nothing goes to the network.
(function () {
  "use strict";

  var VERSION = "2.11.2.0";
  var STORE_KEY = "murmelchat.conversations.v1";
  var SOUNDS = {
    message: "sounds/notification.ogg",
    call: "sounds/phone.ogg"
  };
  var RING_INTERVAL_MS = 3500;
  var RING_TIMEOUT_MS = 30000;

  var COLORS = ["#4f7dff", "#e5734d", "#2fb38a", "#b25ad6", "#e0a526", "#3aa3c8"];

  var REPLIES = {
    hello: ["Hey there!", "Hi there, good to hear from you!", "Hello! How's your day going?"],
    question: ["Good question… let me think about it.", "I'd say yes, but ask me again tomorrow :)",
               "Not sure, what do you think?"],
    thanks: ["You're welcome!", "Anytime :)", "No problem at all."],
    generic: ["Sounds good!", "Haha, true :)", "Okay, noted.", "Let's talk about it later?",
              "Nice, tell me more!", "I'm on it.", "Sure thing!",
              "Have you seen this? https://murmelchat.example/blog/release-2-11"]
  };

  var INCOMING = ["Are you free later?", "Look what I found :)", "Meeting moved to 3 pm.",
                  "Did you get my last message?", "Lunch tomorrow?", "Call me when you can.",
                  "The photos are online: https://murmelchat.example/share/album"];

  function seed() {
    var now = Date.now();
    var min = 60 * 1000;
    return [
      { id: "lena", name: "Lena Hoffmann", online: true, unread: 0, messages: [
        { from: "them", text: "Morning! Did you see the new build?", at: now - 95 * min },
        { from: "me", text: "Yes, the dark mode looks great.", at: now - 93 * min },
        { from: "them", text: "Right? Release notes: https://murmelchat.example/blog/release-2-11", at: now - 90 * min }
      ] },
      { id: "team", name: "Design Team", online: true, unread: 2, messages: [
        { from: "them", text: "New icons are in the shared folder.", at: now - 40 * min },
        { from: "them", text: "Feedback by Friday please", at: now - 38 * min }
      ] },
      { id: "marco", name: "Marco Rossi", online: false, unread: 0, messages: [
        { from: "me", text: "Thanks for yesterday!", at: now - 26 * 60 * min },
        { from: "them", text: "Anytime. Same time next week?", at: now - 25 * 60 * min }
      ] },
      { id: "aiko", name: "Aiko Tanaka", online: true, unread: 0, messages: [
        { from: "them", text: "I pushed the translation fixes.", at: now - 3 * 60 * min }
      ] },
      { id: "sam", name: "Sam Carter", online: false, unread: 0, messages: [
        { from: "them", text: "See you at the conference!", at: now - 3 * 24 * 60 * min }
      ] }
    ];
  }

  // ---------------------------------------------------------------- state

  var conversations = load();
  var activeId = conversations.length ? conversations[0].id : null;
  var typingTimer = null;
  var call = null;

  function load() {
    try {
      var text = window.localStorage.getItem(STORE_KEY);
      var data = text ? JSON.parse(text) : null;
      if (Array.isArray(data) && data.length) return data;
    } catch (e) { /* storage off or damaged: start fresh */ }
    return seed();
  }

  function save() {
    try {
      window.localStorage.setItem(STORE_KEY, JSON.stringify(conversations));
    } catch (e) { /* storage full or off: keep going in memory */ }
  }

  function find(id) {
    for (var i = 0; i < conversations.length; i++)
      if (conversations[i].id === id) return conversations[i];
    return null;
  }

  function pick(list) {
    return list[Math.floor(Math.random() * list.length)];
  }

  // ---------------------------------------------------------------- sound

  // The desktop program notices sounds through the media elements the page
  // plays, so every sound is a fresh Audio element.
  function playSound(url) {
    var audio = new Audio(url);
    var result = audio.play();
    if (result && typeof result.catch === "function")
      result.catch(function () { /* no output device or not allowed: stay silent */ });
    return audio;
  }

  // ---------------------------------------------------------------- rendering

  var $ = function (id) { return document.getElementById(id); };

  function initials(name) {
    var parts = name.split(/\s+/).filter(Boolean);
    return ((parts[0] || "?")[0] + (parts.length > 1 ? parts[parts.length - 1][0] : "")).toUpperCase();
  }

  function colorFor(id) {
    var h = 0;
    for (var i = 0; i < id.length; i++) h = (h * 31 + id.charCodeAt(i)) >>> 0;
    return COLORS[h % COLORS.length];
  }

  function fillAvatar(el, conv) {
    el.textContent = initials(conv.name);
    el.style.background = colorFor(conv.id);
    el.classList.toggle("online", !!conv.online);
  }

  function timeText(at) {
    var d = new Date(at);
    var now = new Date();
    if (d.toDateString() === now.toDateString())
      return d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
    var days = Math.round((now - d) / 86400000);
    if (days < 7) return d.toLocaleDateString([], { weekday: "short" });
    return d.toLocaleDateString([], { day: "numeric", month: "short" });
  }

  function dayText(at) {
    var d = new Date(at);
    var now = new Date();
    if (d.toDateString() === now.toDateString()) return "Today";
    var y = new Date(now);
    y.setDate(now.getDate() - 1);
    if (d.toDateString() === y.toDateString()) return "Yesterday";
    return d.toLocaleDateString([], { weekday: "long", day: "numeric", month: "long" });
  }

  // Text with its web addresses as links that open outside the chat.
  function appendText(parent, text) {
    var re = /https?:\/\/[^\s<>"]+/g;
    var last = 0;
    var m;
    while ((m = re.exec(text)) !== null) {
      if (m.index > last) parent.appendChild(document.createTextNode(text.slice(last, m.index)));
      var a = document.createElement("a");
      a.href = m[0];
      a.textContent = m[0];
      a.target = "_blank";
      a.rel = "noopener noreferrer";
      parent.appendChild(a);
      last = m.index + m[0].length;
    }
    if (last < text.length) parent.appendChild(document.createTextNode(text.slice(last)));
  }

  function renderList() {
    var list = $("conversation-list");
    var filter = $("search-input").value.trim().toLowerCase();
    list.textContent = "";
    conversations.forEach(function (conv) {
      if (filter && conv.name.toLowerCase().indexOf(filter) < 0) return;
      var last = conv.messages[conv.messages.length - 1];
      var li = document.createElement("li");
      li.className = "conversation" + (conv.id === activeId ? " active" : "");
      li.setAttribute("role", "option");
      li.dataset.id = conv.id;

      var avatar = document.createElement("div");
      avatar.className = "avatar";
      fillAvatar(avatar, conv);

      var text = document.createElement("div");
      text.className = "text";
      var name = document.createElement("div");
      name.className = "name";
      name.textContent = conv.name;
      var preview = document.createElement("div");
      preview.className = "preview";
      preview.textContent = last ? (last.from === "me" ? "You: " : "") + last.text : "";
      text.appendChild(name);
      text.appendChild(preview);

      var meta = document.createElement("div");
      meta.className = "meta";
      var time = document.createElement("span");
      time.className = "time";
      time.textContent = last ? timeText(last.at) : "";
      var badge = document.createElement("span");
      badge.className = "badge";
      badge.textContent = String(conv.unread);
      badge.hidden = !conv.unread;
      meta.appendChild(time);
      meta.appendChild(badge);

      li.appendChild(avatar);
      li.appendChild(text);
      li.appendChild(meta);
      li.addEventListener("click", function () { select(conv.id); });
      list.appendChild(li);
    });
    updateTitle();
  }

  function renderChat() {
    var conv = find(activeId);
    var box = $("message-list");
    box.textContent = "";
    if (!conv) return;
    fillAvatar($("chat-avatar"), conv);
    $("chat-name").textContent = conv.name;
    $("chat-presence").textContent = conv.online ? "Online" : "Last seen recently";
    var lastDay = "";
    conv.messages.forEach(function (msg) {
      var day = dayText(msg.at);
      if (day !== lastDay) {
        var sep = document.createElement("div");
        sep.className = "day";
        sep.textContent = day;
        box.appendChild(sep);
        lastDay = day;
      }
      var bubble = document.createElement("div");
      bubble.className = "message " + (msg.from === "me" ? "out" : "in");
      appendText(bubble, msg.text);
      var t = document.createElement("span");
      t.className = "time";
      t.textContent = timeText(msg.at);
      bubble.appendChild(t);
      box.appendChild(bubble);
    });
    box.scrollTop = box.scrollHeight;
  }

  function updateTitle() {
    var unread = conversations.reduce(function (n, c) { return n + (c.unread || 0); }, 0);
    document.title = unread ? "(" + unread + ") MurmelChat" : "MurmelChat";
  }

  function select(id) {
    activeId = id;
    var conv = find(id);
    if (conv) conv.unread = 0;
    hideTyping();
    save();
    renderList();
    renderChat();
    $("composer-input").focus();
  }

  function moveToTop(conv) {
    conversations = [conv].concat(conversations.filter(function (c) { return c !== conv; }));
  }

  // ---------------------------------------------------------------- messages

  function receive(conv, text) {
    conv.messages.push({ from: "them", text: text, at: Date.now() });
    if (conv.id !== activeId || document.hidden) conv.unread = (conv.unread || 0) + 1;
    moveToTop(conv);
    save();
    renderList();
    if (conv.id === activeId) renderChat();
    playSound(SOUNDS.message);
  }

  function replyFor(text) {
    var t = text.toLowerCase();
    if (/\b(hi|hello|hey|hallo|moin)\b/.test(t)) return pick(REPLIES.hello);
    if (/\b(thanks|thank you|thx|danke)\b/.test(t)) return pick(REPLIES.thanks);
    if (t.indexOf("?") >= 0) return pick(REPLIES.question);
    return pick(REPLIES.generic);
  }

  function showTyping(conv) {
    $("typing-name").textContent = conv.name.split(" ")[0];
    $("typing").hidden = false;
  }

  function hideTyping() {
    $("typing").hidden = true;
    if (typingTimer) clearTimeout(typingTimer);
    typingTimer = null;
  }

  function send(text) {
    var conv = find(activeId);
    if (!conv || !text.trim()) return;
    conv.messages.push({ from: "me", text: text.trim(), at: Date.now() });
    moveToTop(conv);
    save();
    renderList();
    renderChat();
    hideTyping();
    var answer = replyFor(text);
    var delay = 900 + Math.random() * 1400;
    setTimeout(function () {
      if (activeId === conv.id) showTyping(conv);
      typingTimer = setTimeout(function () {
        hideTyping();
        receive(conv, answer);
      }, 900 + answer.length * 25);
    }, delay);
  }

  function simulateIncomingMessage() {
    var others = conversations.filter(function (c) { return c.id !== activeId; });
    var conv = pick(others.length ? others : conversations);
    receive(conv, pick(INCOMING));
    return conv.id;
  }

  // ---------------------------------------------------------------- calls

  function simulateIncomingCall() {
    if (call) return call.id;
    var conv = pick(conversations.filter(function (c) { return c.online; }).concat(conversations));
    call = { id: conv.id, timer: null, timeout: null };
    fillAvatar($("call-avatar"), conv);
    $("call-avatar").classList.add("ringing");
    $("call-name").textContent = conv.name;
    $("call-state").textContent = "Ringing…";
    $("call-overlay").hidden = false;
    playSound(SOUNDS.call);
    // While unanswered it keeps ringing with the built-in tone.
    call.timer = setInterval(function () { playSound(window.MURMEL_RING_TONE); }, RING_INTERVAL_MS);
    call.timeout = setTimeout(function () { endCall("Missed call"); }, RING_TIMEOUT_MS);
    return conv.id;
  }

  function stopRinging() {
    if (!call) return;
    clearInterval(call.timer);
    clearTimeout(call.timeout);
    $("call-avatar").classList.remove("ringing");
  }

  function endCall(note) {
    if (!call) return;
    stopRinging();
    var conv = find(call.id);
    call = null;
    $("call-overlay").hidden = true;
    if (conv && note) {
      conv.messages.push({ from: "them", text: "☎ " + note, at: Date.now() });
      if (conv.id !== activeId) conv.unread = (conv.unread || 0) + 1;
      save();
      renderList();
      if (conv.id === activeId) renderChat();
    }
  }

  function acceptCall() {
    if (!call) return;
    stopRinging();
    var started = Date.now();
    $("call-state").textContent = "Connected 0:00";
    call.timer = setInterval(function () {
      var s = Math.floor((Date.now() - started) / 1000);
      $("call-state").textContent = "Connected " + Math.floor(s / 60) + ":" + ("0" + (s % 60)).slice(-2);
    }, 1000);
    $("accept-call").hidden = true;
    $("decline-call").title = "Hang up";
  }

  function declineCall() {
    var wasConnected = $("accept-call").hidden;
    $("accept-call").hidden = false;
    $("decline-call").title = "Decline";
    endCall(wasConnected ? "Call ended" : "Call declined");
  }

  // ---------------------------------------------------------------- wiring

  function openProfile() {
    var conv = find(activeId);
    if (!conv) return;
    window.open("https://murmelchat.example/u/" + encodeURIComponent(conv.id), "_blank", "noopener");
  }

  function wire() {
    var input = $("composer-input");
    $("composer").addEventListener("submit", function (e) {
      e.preventDefault();
      send(input.value);
      input.value = "";
      input.style.height = "";
      $("send-button").disabled = true;
    });
    input.addEventListener("keydown", function (e) {
      if (e.key === "Enter" && !e.shiftKey) {
        e.preventDefault();
        $("composer").requestSubmit();
      }
    });
    input.addEventListener("input", function () {
      $("send-button").disabled = !input.value.trim();
      input.style.height = "";
      input.style.height = Math.min(input.scrollHeight, 140) + "px";
    });
    $("search-input").addEventListener("input", renderList);
    $("simulate-message").addEventListener("click", simulateIncomingMessage);
    $("simulate-call").addEventListener("click", simulateIncomingCall);
    $("call-button").addEventListener("click", function () {
      var conv = find(activeId);
      if (conv) window.open("https://murmelchat.example/call/" + encodeURIComponent(conv.id), "_blank", "noopener");
    });
    $("profile-button").addEventListener("click", openProfile);
    $("accept-call").addEventListener("click", acceptCall);
    $("decline-call").addEventListener("click", declineCall);
    document.addEventListener("keydown", function (e) {
      if (e.key === "Escape" && call) declineCall();
    });
  }

  wire();
  renderList();
  renderChat();

  // For the desktop shell and for tests.
  window.murmel = {
    version: VERSION,
    sounds: SOUNDS,
    simulateIncomingMessage: simulateIncomingMessage,
    simulateIncomingCall: simulateIncomingCall,
    declineCall: declineCall,
    send: send,
    select: select,
    reset: function () {
      try { window.localStorage.removeItem(STORE_KEY); } catch (e) { /* nothing to remove */ }
      conversations = seed();
      activeId = conversations[0].id;
      renderList();
      renderChat();
    }
  };
})();
