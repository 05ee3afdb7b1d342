// The contacts page in a real browser (headless Chromium): adding, refusing a duplicate and
// deleting through the page's own script, and hostile names and addresses that must show as typed
// without running anything. Started by run.sh inside a network namespace of its own.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const binary = process.env.CONTACTS_BINARY;
const sourceDir = process.env.CONTACTS_SOURCE_DIR;
const vectorsDir = process.env.CONTACTS_VECTORS_DIR;
const origin = 'http://127.0.0.1:1337';

let server;
let workDir;
let browser;

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  throw new Error(`${name} is not on PATH`);
}

// Starts the binary in a scratch directory holding the example views and static files, and
// resolves once it says that it listens.
function startServer() {
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'contacts-browser-'));
  for (const d of ['views', 'css', 'images'])
    fs.cpSync(path.join(sourceDir, d), path.join(workDir, d), { recursive: true });
  server = spawn(binary, [], { cwd: workDir, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  server.stderr.on('data', (d) => (err += d));
  return new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      if (out.includes('http server started on')) resolve();
    });
    server.on('exit', (code) => reject(new Error(`server exited with ${code}: ${err}`)));
  });
}

before(async () => {
  assert.ok(binary && sourceDir && vectorsDir, 'CONTACTS_BINARY, CONTACTS_SOURCE_DIR and CONTACTS_VECTORS_DIR');
  await startServer();
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: findOnPath('chromium'), args });
});

after(async () => {
  if (browser) await browser.close();
  if (server && server.exitCode === null) server.kill('SIGKILL');
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

// A page that records every sign of script running that a hostile value could cause: dialogs,
// the alert family, a flag set by our own payloads, and requests leaving for another origin.
async function watchedPage() {
  const page = await browser.newPage();
  const signs = [];
  page.on('dialog', async (d) => {
    signs.push(`dialog: ${d.message()}`);
    await d.dismiss();
  });
  await page.addInitScript(() => {
    window.__pwned = false;
    for (const name of ['alert', 'confirm', 'prompt', 'print'])
      window[name] = () => { window.__pwned = true; };
  });
  await page.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin + '/')) return route.continue();
    signs.push(`request: ${url}`);
    return route.abort();
  });
  page.signs = signs;
  return page;
}

const contactCount = (page) => page.locator('#contacts li.contact').count();

// Fills the page's add form and submits it the way a person does.
async function submit(page, name, email) {
  await page.locator('#contact-form input[name="name"]').fill(name);
  await page.locator('#contact-form input[name="email"]').fill(email);
  await page.locator('#contact-form button[type="submit"]').click();
}

async function addContact(page, name, email) {
  const before = await contactCount(page);
  await submit(page, name, email);
  await page.waitForFunction((n) => document.querySelectorAll('#contacts li.contact').length === n, before + 1);
  return page.locator('#contacts li.contact').last();
}

test('an added contact appears without a reload, a duplicate shows its error, a deleted one goes', async () => {
  const page = await watchedPage();
  await page.goto(origin + '/');
  await page.evaluate(() => { window.__sameDocument = true; });
  const seeds = await contactCount(page);

  const added = await addContact(page, 'Grace Hopper', 'grace@example.com');
  assert.equal(await added.locator('.name').textContent(), 'Grace Hopper');
  assert.equal(await added.locator('.email').textContent(), 'grace@example.com');
  assert.equal(await page.evaluate(() => window.__sameDocument), true, 'the page was reloaded');
  // The form came back empty and ready for the next contact.
  assert.equal(await page.locator('#contact-form input[name="name"]').inputValue(), '');

  await submit(page, 'Someone Else', 'grace@example.com');
  await page.locator('#contact-form .error').waitFor();
  assert.equal(await page.locator('#contact-form .error').textContent(), 'Email already exists');
  assert.equal(await page.locator('#contact-form input[name="name"]').inputValue(), 'Someone Else');
  assert.equal(await page.locator('#contact-form input[name="email"]').inputValue(), 'grace@example.com');
  assert.equal(await contactCount(page), seeds + 1);

  const id = await added.getAttribute('id');
  await added.locator('button.delete').click();
  await page.locator(`#${id}`).waitFor({ state: 'detached', timeout: 15000 });
  assert.equal(await page.evaluate(() => window.__sameDocument), true, 'the page was reloaded');
  await page.reload();
  assert.equal(await page.locator(`#${id}`).count(), 0, 'the deleted contact came back');
  assert.equal(await contactCount(page), seeds);
  assert.deepEqual(page.signs, []);
  await page.close();
});

// Hostile values: our own payloads, then a bounded sample of each vector file. Only single-line
// values without control characters: a text input drops line breaks, so anything else would not
// be "as typed".
function hostileValues() {
  const own = [
    '<script>window.__pwned=true</script>',
    '"><img src=x onerror="window.__pwned=true">',
    "'><svg onload=window.__pwned=true>",
    'javascript:window.__pwned=true',
    '</script><script>window.__pwned=true</script>',
    '" onmouseover="window.__pwned=true" x="',
    "' autofocus onfocus='window.__pwned=true",
    '<!-- --><script>window.__pwned=true</script><!--',
    '&lt;script&gt;&amp;&#34;&#39;+=`',
    '\u2028\u2029"\'\\/',
  ];
  const sample = (list, n) => list.slice(0, n);
  const read = (f) => fs.readFileSync(path.join(vectorsDir, 'xss', f), 'utf8');
  const lines = (f) => read(f).split('\n');
  const h5sc = [...read('h5sc-vectors.txt').matchAll(/<div id="\d+">([\s\S]*?)\/\/\["'`-->\]\]>\]<\/div>/g)].map((m) => m[1]);
  const owasp = lines('owasp-xss-filter-evasion.jsonl').filter(Boolean).map((l) => JSON.parse(l).vector);
  const all = [
    ...own,
    ...sample(lines('patt-XSS_Polyglots.txt'), 16),
    ...sample(lines('patt-RSNAKE_XSS.txt'), 30),
    ...sample(lines('patt-IntrudersXSS.txt'), 15),
    ...sample(h5sc, 20),
    ...sample(owasp, 20),
  ];
  const usable = all.filter((v) => v.length > 0 && v.length <= 400 && !/[\u0000-\u001f\u007f]/.test(v));
  return [...new Set(usable)];
}

test('hostile names and addresses run no script and show as typed', async () => {
  const values = hostileValues();
  assert.ok(values.length > 50, 'the vector files were read');
  const page = await watchedPage();
  await page.goto(origin + '/');
  const plain = await addContact(page, 'Plain', 'plain@example.com');
  const shape = await plain.evaluate((li) => [...li.querySelectorAll('*')].map((e) => e.tagName + ':' + e.attributes.length).join(' '));

  const expected = [];
  for (const [i, v] of values.entries()) {
    const email = `${v}#${i}`;
    const li = await addContact(page, v, email);
    assert.equal(await li.locator('.name').textContent(), v, `name ${i}`);
    assert.equal(await li.locator('.email').textContent(), email, `email ${i}`);
    expected.push({ name: v, email });
  }

  // The whole page rendered by the server, with every hostile contact in it.
  await page.reload({ waitUntil: 'networkidle' });
  const shown = await page.locator('#contacts li.contact').evaluateAll((items) =>
    items.map((li) => ({
      name: li.querySelector('.name')?.textContent,
      email: li.querySelector('.email')?.textContent,
      href: li.querySelector('.email')?.getAttribute('href'),
      shape: [...li.querySelectorAll('*')].map((e) => e.tagName + ':' + e.attributes.length).join(' '),
    })));
  const hostile = shown.slice(-expected.length);
  for (const [i, c] of hostile.entries()) {
    assert.equal(c.name, expected[i].name, `name ${i} after a reload`);
    assert.equal(c.email, expected[i].email, `email ${i} after a reload`);
    assert.ok(c.href.startsWith('mailto:'), `href ${i}: ${c.href}`);
    assert.equal(c.shape, shape, `markup of contact ${i} differs from a plain one`);
  }
  // Hovering and focusing is what event-handler payloads wait for.
  for (const li of await page.locator('#contacts li.contact').all()) await li.hover();
  assert.equal(await page.evaluate(() => window.__pwned), false, 'a payload ran');
  assert.deepEqual(page.signs, []);
  await page.close();
});
