// camweb's page: live view, picture settings and stored pictures, over camweb's own API.
'use strict';

const token = document.querySelector('meta[name="camweb-token"]').content;
const $ = (id) => document.getElementById(id);

async function call(method, path, body) {
  const options = { method, headers: {} };
  if (method === 'POST') {
    options.headers['Content-Type'] = 'application/json';
    options.headers['X-Camweb-Token'] = token;
    options.body = JSON.stringify(body || {});
  }
  const response = await fetch(path, options);
  const text = await response.text();
  let data = {};
  try { data = JSON.parse(text); } catch (e) { data = { error: text.trim() }; }
  if (!response.ok) throw new Error(data.error || response.statusText);
  return data;
}

// --- live view ---
const live = $('live');
live.addEventListener('error', () => {
  // The stream ended (camweb restarted, or too many viewers): try again shortly.
  setTimeout(() => { live.src = '/live.mjpg?' + Date.now(); }, 2000);
});

$('size').addEventListener('change', async (event) => {
  try { await call('POST', '/api/live/size', { size: event.target.value }); } catch (e) { $('status').textContent = e.message; }
});

let galleryBusy = false;
async function showStatus() {
  try {
    const s = await call('GET', '/api/status');
    const fps = s.framesPerSecond.toFixed(1);
    let text = `${s.width}×${s.height} · ${fps} fps · ${s.drops} dropped · ${s.viewers} of ${s.maxViewers} viewers · ${s.state}`;
    if (s.error) text += ` · ${s.error}`;
    $('status').textContent = text;
    $('paused').hidden = !(galleryBusy || s.state === 'paused');
    if (document.activeElement !== $('size')) $('size').value = `${s.width}x${s.height}`;
  } catch (e) {
    $('status').textContent = 'camweb does not answer';
  }
}
setInterval(showStatus, 1000);
showStatus();

// --- picture settings, built from the driver's ranges and defaults ---
function control(setting) {
  const span = setting.maximum - setting.minimum;
  let input;
  if (span === 1) {
    input = document.createElement('input');
    input.type = 'checkbox';
    input.checked = setting.value === setting.maximum;
    input.addEventListener('change', () => apply(setting.name, input.checked ? setting.maximum : setting.minimum));
  } else if (span <= 4 * setting.step) {
    input = document.createElement('select');
    for (let v = setting.minimum; v <= setting.maximum; v += setting.step) {
      const option = new Option(String(v), String(v));
      input.add(option);
    }
    input.value = String(setting.value);
    input.addEventListener('change', () => apply(setting.name, Number(input.value)));
  } else {
    input = document.createElement('input');
    input.type = 'range';
    input.min = setting.minimum;
    input.max = setting.maximum;
    input.step = setting.step;
    input.value = setting.value;
    input.addEventListener('input', () => { input.parentElement.nextSibling.textContent = input.value; });
    input.addEventListener('change', () => apply(setting.name, Number(input.value)));
  }
  input.id = 'setting-' + setting.name;
  input.name = setting.name;
  if (setting.meaning) input.title = setting.meaning;
  return input;
}

function settingRow(form, setting) {
  const label = document.createElement('label');
  label.htmlFor = 'setting-' + setting.name;
  label.textContent = setting.name;
  const cell = document.createElement('span');
  cell.appendChild(control(setting));
  if (setting.hasAutomatic) {
    const auto = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = 'auto-' + setting.name;
    box.checked = setting.automatic;
    box.addEventListener('change', () => apply(setting.name, box.checked ? 'auto' : Number($('setting-' + setting.name).value)));
    auto.append(box, ' auto');
    cell.append(' ', auto);
  }
  const value = document.createElement('span');
  value.className = 'value';
  value.textContent = setting.hasAutomatic && setting.automatic ? 'auto' : String(setting.value);
  form.append(label, cell, value);
}

async function loadSettings() {
  try {
    const data = await call('GET', '/api/settings');
    const form = $('settings');
    form.replaceChildren();
    for (const setting of data.settings) settingRow(form, setting);
    $('settings-message').textContent = '';
  } catch (e) {
    $('settings-message').textContent = e.message;
  }
}

async function apply(name, value) {
  try {
    await call('POST', '/api/settings', { name, value });
    $('settings-message').textContent = '';
  } catch (e) {
    $('settings-message').textContent = e.message;
  }
  loadSettings();
}

$('reset').addEventListener('click', async () => {
  try { await call('POST', '/api/settings/reset'); } catch (e) { $('settings-message').textContent = e.message; }
  loadSettings();
});
loadSettings();

// --- stored pictures ---
function pictureCard(picture) {
  const item = document.createElement('li');
  const thumb = new Image();
  thumb.src = `/pictures/${picture.number}/thumb.jpg?${Date.now()}`;
  thumb.alt = `${picture.type} ${picture.number}`;
  const caption = document.createElement('div');
  caption.textContent = `${picture.number}: ${picture.type}, ${picture.width}×${picture.height}` +
    (picture.type === 'clip' ? `, ${picture.frames} frames` : '');
  item.append(thumb, caption);
  if (picture.type === 'clip') {
    const frames = document.createElement('div');
    frames.className = 'frames';
    for (let k = 1; k <= picture.frames; ++k) {
      const link = document.createElement('a');
      link.href = `/pictures/${picture.number}/frame/${k}.png`;
      link.download = `picture-${picture.number}-frame-${k}.png`;
      link.textContent = `frame ${k}`;
      frames.append(link);
    }
    item.append(frames);
  } else {
    const link = document.createElement('a');
    link.href = `/pictures/${picture.number}.png`;
    link.download = `picture-${picture.number}.png`;
    link.textContent = 'Download PNG';
    link.className = 'download';
    item.append(link);
  }
  return item;
}

function showPictures(data) {
  const list = $('pictures');
  list.replaceChildren(...data.pictures.map(pictureCard));
  $('gallery-message').textContent = data.pictures.length === 0 ? 'no stored pictures' : '';
}

async function galleryJob(path, body, busyText) {
  galleryBusy = true;
  $('paused').hidden = false;
  $('refresh').disabled = $('erase').disabled = true;
  $('gallery-message').textContent = busyText;
  try {
    showPictures(await call('POST', path, body));
  } catch (e) {
    $('gallery-message').textContent = e.message;
  } finally {
    galleryBusy = false;
    $('refresh').disabled = $('erase').disabled = false;
    showStatus();
  }
}

$('refresh').addEventListener('click', () => galleryJob('/api/pictures/refresh', {}, 'reading the camera…'));
$('erase').addEventListener('click', () => {
  if (!window.confirm('Erase every stored picture and clip from the camera? This cannot be undone.')) return;
  galleryJob('/api/pictures/erase-all', { confirmed: true }, 'erasing…');
});
call('GET', '/api/pictures').then(showPictures).catch(() => {});
