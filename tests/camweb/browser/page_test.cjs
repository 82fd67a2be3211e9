// camweb's page in a real browser (the system's headless Chromium driven by playwright-core):
// the live picture, a setting that changes it, a stored picture downloaded as PNG, and erase-all
// asking first. Starts camdriverd and camweb in a private folder and stops them by pid.
// Usage: node page_test.cjs CAMDRIVERD CAMWEB SCREENSHOT.png
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { chromium } = require('playwright-core');

const [camdriverd, camweb, screenshot] = process.argv.slice(2);
// Debug and sanitizer builds are slow; the simulated camera sends a few VGA frames a second.
const kLimit = 90_000;

function start(program, args, logFile) {
  const log = fs.openSync(logFile, 'w');
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', log] });
  child.output = '';
  child.stdout.on('data', (chunk) => { child.output += chunk; });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? 128 + os.constants.signals[signal])));
  return child;
}

async function until(what, check, limit = kLimit) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// A PNG's size, after checking its chunks' CRCs and that its pixel data inflates to the size
// its header promises (8-bit RGB).
function checkPng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10], 'PNG signature');
  let at = 8, width = 0, height = 0;
  const idat = [];
  let ended = false;
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    assert.equal(bytes.readUInt32BE(at + 8 + length), zlib.crc32(bytes.subarray(at + 4, at + 8 + length)), `CRC of ${type}`);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.equal(data[8], 8, 'bit depth');
      assert.equal(data[9], 2, 'colour type RGB');
    }
    if (type === 'IDAT') idat.push(data);
    if (type === 'IEND') ended = true;
    at += 12 + length;
  }
  assert.ok(ended, 'IEND');
  assert.equal(zlib.inflateSync(Buffer.concat(idat)).length, height * (1 + width * 3), 'pixel data');
  return { width, height };
}

// Mean brightness (0-255) of the picture the live <img> shows now.
function liveMean(page) {
  return page.evaluate(() => {
    const img = document.getElementById('live');
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    let sum = 0;
    for (let i = 0; i < data.length; i += 4) sum += data[i] + data[i + 1] + data[i + 2];
    return sum / (3 * canvas.width * canvas.height);
  });
}

async function main() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'camweb-browser-'));
  const run = path.join(folder, 'run');
  const children = [];
  let browser;
  let passed = false;
  try {
    const host = start(camdriverd, ['--runtime-dir', run, '--registry', path.join(folder, 'registry.db')],
      path.join(folder, 'camdriverd.log'));
    children.push(host);
    await until('camdriverd', () => fs.readFileSync(path.join(folder, 'camdriverd.log'), 'utf8').includes('info: ready'));
    const web = start(camweb, ['--runtime-dir', run, '--listen', '127.0.0.1:0'], path.join(folder, 'camweb.log'));
    children.push(web);
    const url = await until('camweb', () => (web.output.match(/http:\/\/127\.0\.0\.1:\d+\//) || [])[0]);

    browser = await chromium.launch({
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      headless: true,
      // playwright-core gives the browser a fresh, empty profile of its own.
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    const page = await browser.newPage({ viewport: { width: 1200, height: 1000 }, acceptDownloads: true });
    page.setDefaultTimeout(kLimit);
    await page.goto(url, { waitUntil: 'domcontentloaded' });

    // The live picture arrives at 640x480.
    await page.waitForFunction(() => document.getElementById('live').naturalWidth > 0);
    assert.equal(await page.$eval('#live', (img) => img.naturalWidth), 640);
    assert.equal(await page.$eval('#live', (img) => img.naturalHeight), 480);
    await page.waitForSelector('#setting-brightness');
    assert.equal(await page.$eval('#setting-brightness', (input) => input.type), 'range');
    assert.equal(await page.$eval('#setting-brightness', (input) => input.value), '120');
    assert.match(await page.textContent('#status'), /640×480 · \d+\.\d fps · \d+ dropped/);

    // Moving the brightness slider brightens the live picture.
    const before = await liveMean(page);
    const applied = page.waitForResponse((r) => r.url().endsWith('/api/settings') && r.request().method() === 'POST');
    await page.locator('#setting-brightness').fill('220');
    assert.equal((await applied).status(), 200);
    const after = await until('a brighter live picture', async () => {
      const mean = await liveMean(page);
      return mean > before + 20 ? mean : 0;
    });
    console.log(`live mean brightness ${before.toFixed(1)} -> ${after.toFixed(1)}`);
    // Reset to defaults puts it back.
    await page.click('#reset');
    await page.waitForFunction(() => document.getElementById('setting-brightness').value === '120');

    // The gallery: the live view says it pauses, the pictures arrive, the live view resumes.
    await page.click('#refresh');
    await page.waitForSelector('#paused', { state: 'visible' });
    await page.waitForSelector('#pictures li');
    await page.waitForSelector('#paused', { state: 'hidden' });
    const count = await page.locator('#pictures li').count();
    assert.ok(count > 0, 'stored pictures listed');
    const framesBefore = (await (await page.request.get(url + 'api/status')).json()).frames;
    await until('live frames after the gallery', async () =>
      (await (await page.request.get(url + 'api/status')).json()).frames > framesBefore + 2);
    await page.waitForFunction(() => [...document.querySelectorAll('#pictures img')].every((img) => img.naturalWidth > 0));
    await page.waitForFunction(() => /· [1-9]\d*\.\d fps/.test(document.getElementById('status').textContent));
    await page.screenshot({ path: screenshot });

    // A stored picture downloads as a valid PNG of its size.
    const caption = await page.locator('#pictures li').first().textContent();
    const [width, height] = caption.match(/(\d+)×(\d+)/).slice(1).map(Number);
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('a.download').first().click()]);
    const png = checkPng(fs.readFileSync(await download.path()));
    assert.deepEqual(png, { width, height });

    // Erase-all asks first: declined, nothing goes; accepted, everything does.
    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push({ type: dialog.type(), message: dialog.message() });
      return dialogs.length === 1 ? dialog.dismiss() : dialog.accept();
    });
    await page.click('#erase');
    await until('the first question', () => dialogs.length === 1);
    assert.equal(dialogs[0].type, 'confirm');
    assert.match(dialogs[0].message, /Erase every stored picture/);
    assert.equal(await page.locator('#pictures li').count(), count);
    const refreshed = await page.request.post(url + 'api/pictures/refresh', {
      headers: { 'X-Camweb-Token': await page.getAttribute('meta[name="camweb-token"]', 'content') }, data: {},
    });
    assert.equal((await refreshed.json()).pictures.length, count, 'a declined erase erased nothing');
    await page.click('#erase');
    await page.waitForFunction(() => document.getElementById('gallery-message').textContent === 'no stored pictures');
    assert.equal(dialogs.length, 2);
    assert.equal(await page.locator('#pictures li').count(), 0);

    await browser.close();
    browser = undefined;
    // camweb stops cleanly (sanitizer builds report their findings in its log and exit code).
    web.kill('SIGTERM');
    assert.equal(await web.exited, 0, fs.readFileSync(path.join(folder, 'camweb.log'), 'utf8'));
    console.log('camweb page test passed; screenshot:', screenshot);
    passed = true;
  } finally {
    if (!passed) {
      // What the two services said tells why a page test failed.
      for (const log of ['camdriverd.log', 'camweb.log']) {
        const file = path.join(folder, log);
        if (fs.existsSync(file)) console.error(`--- ${log}\n${fs.readFileSync(file, 'utf8').slice(-8000)}`);
      }
    }
    if (browser) await browser.close();
    for (const child of children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await Promise.race([child.exited, new Promise((resolve) => setTimeout(resolve, 10_000))]);
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      }
    }
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
