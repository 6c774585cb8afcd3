// Loads every web output of the project with its real consumer; prints each failure and exits 1
// when there is one.
import fs from 'node:fs';
import path from 'node:path';
import i18next from 'i18next';
import { createI18n } from 'vue-i18n';
import { baseCompile } from '@intlify/message-compiler';
import YAML from 'yaml';
import { IntlMessageFormat } from 'intl-messageformat';
import { createTranslator } from 'next-intl';

// vue-i18n warns about HTML in messages; the texts hold a literal tag on purpose.
const consoleWarn = console.warn;
console.warn = (...a) => { if (!String(a[0]).includes('Detected HTML')) consoleWarn(...a); };

// The main project has en, ru and ja and the expected texts below; the idents project (en only)
// holds names that consumers take only once sanitised, and is checked for acceptance alone; the
// literals project (en only) holds Fluent string literals, whose texts are checked at the end.
const [out, work, mode = 'main'] = process.argv.slice(2);
const main = mode === 'main';
const locales = main ? ['en', 'ru', 'ja'] : ['en'];
const failures = [];
const fail = (what) => failures.push(what);
const expectEq = (what, got, want) => {
  if (got !== want) fail(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
};
const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const day = new Date(Date.UTC(2026, 0, 2));
const params = { 'first-name': 'Bo', b: 'B', 'last.name': 'Li', last_name: 'Li', user: 'Ann', count: 5, n: 5, g: 'male', amount: 3.5, first_name: 'Bo', firstName: 'Bo', day };
const mailText = {
  en: "Mail me at a@b.c {or not} x|y <b>not a tag</b> it's",
  ru: 'Пишите на a@b.c {или нет} x|y <b>не тег</b>',
  ja: 'a@b.c {または} x|y <b>タグではない</b>',
};

// i18next: plural suffixes by the locale's rules, context, the number formatter.
{
  const resources = {};
  for (const l of locales) resources[l] = { translation: readJson(path.join(out, 'i18next', l, 'translation.json')) };
  await i18next.init({ resources, lng: 'en', interpolation: { escapeValue: false } });
  const t = (l, key, opts) => i18next.getFixedT(l)(key, opts);
  const cases = [
    ['en', 'items', { count: 1 }, '1 item'], ['en', 'items', { count: 5 }, '5 items'], ['en', 'items', { count: 0 }, '0 items'],
    ['en', 'files', { count: 0, n: 0 }, 'No files'], ['en', 'files', { count: 1, n: 1 }, 'One file'], ['en', 'files', { count: 5, n: 5 }, '5 files'],
    ['ru', 'items', { count: 1 }, '1 товар'], ['ru', 'items', { count: 3 }, '3 товара'], ['ru', 'items', { count: 5 }, '5 товаров'],
    ['ru', 'files', { count: 0, n: 0 }, 'Нет файлов'], ['ru', 'files', { count: 21, n: 21 }, '21 файл'],
    ['ja', 'items', { count: 1 }, '1 個'], ['ja', 'items', { count: 5 }, '5 個'], ['ja', 'files', { count: 0, n: 0 }, 'ファイルなし'],
    ['en', 'gender', { context: 'male' }, 'He replied'], ['en', 'gender', { context: 'female' }, 'She replied'], ['en', 'gender', {}, 'They replied'],
    ['en', 'welcome', { user: 'Ann' }, 'Welcome, Ann!'], ['en', 'menu.file', {}, 'File'], ['en', 'title.sub', {}, 'Subtitle'],
    ['en', 'price', { amount: 3.5 }, 'Price: $5 & 100% 3.50'], ['en', 'mail', {}, mailText.en],
  ];
  if (main) for (const [l, key, opts, want] of cases) expectEq(`i18next ${l} ${key} ${JSON.stringify(opts)}`, t(l, key, { keySeparator: false, ...opts }), want);
}

// Vue I18n: every value compiles; plurals choose by count; YAML reads as the same tree as JSON.
{
  const messages = {};
  for (const l of locales) {
    const json = readJson(path.join(out, 'vue_json', `${l}.json`));
    delete json.$comment;
    messages[l] = json;
    const yamlTree = YAML.parse(fs.readFileSync(path.join(out, 'vue_yaml', `${l}.yaml`), 'utf8'));
    if (JSON.stringify(yamlTree) !== JSON.stringify(json)) fail(`vue yaml ${l}: tree differs from the JSON one:\n${JSON.stringify(yamlTree)}\n${JSON.stringify(json)}`);
    const walk = (node, prefix) => {
      for (const [k, v] of Object.entries(node)) {
        if (typeof v === 'object') { walk(v, `${prefix}${k}.`); continue; }
        const errors = [];
        baseCompile(v, { onError: (e) => errors.push(e.message) });
        if (errors.length) fail(`vue message-compiler ${l} ${prefix}${k} ${JSON.stringify(v)}: ${errors.join('; ')}`);
      }
    };
    walk(json, '');
  }
  if (main) {
  const i18n = createI18n({ legacy: false, locale: 'en', fallbackLocale: false, messages, missingWarn: false, fallbackWarn: false });
  const t = (l, ...args) => { i18n.global.locale.value = l; return i18n.global.t(...args); };
  expectEq('vue en items 1', t('en', 'items', 1), '1 item');
  expectEq('vue en items 5', t('en', 'items', 5), '5 items');
  expectEq('vue en files 0', t('en', 'files', 0), 'No files');
  expectEq('vue en files 1', t('en', 'files', 1), 'One file');
  expectEq('vue en files 7', t('en', 'files', 7), '7 files');
  expectEq('vue ru items 1', t('ru', 'items', 1), '1 товар');
  expectEq('vue en mail', t('en', 'mail'), mailText.en);
  expectEq('vue ru mail', t('ru', 'mail'), mailText.ru);
  expectEq('vue en welcome', t('en', 'welcome', { user: 'Ann' }), 'Welcome, Ann!');
  expectEq('vue en menu.file', t('en', 'menu.file'), 'File');
  expectEq('vue en greet', t('en', 'greet', { firstName: 'Bo', day: 'today' }), 'Hello Bo, today is today');
  } else if (mode === 'idents') {
    const i18n = createI18n({ legacy: false, locale: 'en', messages, missingWarn: false, fallbackWarn: false });
    expectEq('vue idents backslash', i18n.global.t('backslash', { b: 'B' }), '\\{ x B \\@ \\| end\\');
  }
}

// Angular Translate: ngx-translate's default parser interpolates {{name}}.
{
  await import('@angular/compiler');
  const core = await import('@ngx-translate/core');
  const parser = new core.TranslateDefaultParser();
  for (const l of locales) {
    const json = readJson(path.join(out, 'angular', `${l}.json`));
    const walk = (node, prefix) => {
      for (const [k, v] of Object.entries(node)) {
        if (typeof v === 'object') { walk(v, `${prefix}${k}.`); continue; }
        const got = parser.interpolate(v, params);
        if (typeof got !== 'string' || got.includes('{{')) fail(`ngx-translate ${l} ${prefix}${k}: ${JSON.stringify(got)}`);
      }
    };
    walk(json, '');
    if (main && l === 'en') {
      expectEq('ngx-translate en welcome', parser.interpolate(json.welcome, { user: 'Ann' }), 'Welcome, Ann!');
      expectEq('ngx-translate en menu.file', parser.interpolate(json.menu.file, {}), 'File');
      expectEq('ngx-translate en mail', parser.interpolate(json.mail, {}), mailText.en);
    }
  }
}

// next-intl: the translator formats every key.
{
  for (const l of locales) {
    const messages = readJson(path.join(out, 'next', `${l}.json`));
    const errors = [];
    const t = createTranslator({ locale: l, messages, onError: (e) => errors.push(e.message), timeZone: 'UTC' });
    const walk = (node, prefix) => {
      for (const [k, v] of Object.entries(node)) {
        if (k === '$comment') continue;
        if (typeof v === 'object') { walk(v, `${prefix}${k}.`); continue; }
        t(`${prefix}${k}`, params);
      }
    };
    walk(messages, '');
    if (errors.length) fail(`next-intl ${l}: ${errors.join('; ')}`);
    if (main) expectEq(`next-intl ${l} mail`, t('mail'), mailText[l]);
  }
  if (main) {
  const t = createTranslator({ locale: 'ru', messages: readJson(path.join(out, 'next', 'ru.json')), timeZone: 'UTC' });
  expectEq('next-intl ru items 3', t('items', { count: 3 }), '3 товара');
  expectEq('next-intl ru files 0', t('files', { n: 0 }), 'Нет файлов');
  expectEq('next-intl ru gender', t('gender', { g: 'female' }), 'Она ответила');
  expectEq('next-intl ru menu.file', t('menu.file'), 'Файл');
  }
}

// React Intl: intl-messageformat formats every defaultMessage (formatjs compile ran before).
if (main) {
  for (const l of locales) {
    const json = readJson(path.join(out, 'react', `${l}.json`));
    for (const [k, v] of Object.entries(json)) {
      if (k === '$comment') continue;
      try {
        const got = new IntlMessageFormat(v.defaultMessage, l).format(params);
        if (k === 'mail') expectEq(`react-intl ${l} mail`, got, mailText[l]);
        if (k === 'items' && l === 'ru') expectEq('react-intl ru items', new IntlMessageFormat(v.defaultMessage, l).format({ count: 3 }), '3 товара');
      } catch (e) {
        fail(`react-intl ${l} ${k} ${JSON.stringify(v.defaultMessage)}: ${e.message}`);
      }
    }
  }
}

// Chrome: the linter's verdict, and the loader's rules for names and placeholders.
{
  const report = readJson(path.join(work, 'addons-linter.json'));
  for (const e of report.errors ?? []) fail(`addons-linter error ${e.code}: ${e.message} ${e.file ?? ''}`);
  for (const w of report.warnings ?? []) {
    if ((w.file ?? '').includes('_locales')) fail(`addons-linter warning ${w.code}: ${w.message} ${w.file}`);
  }
  const name = /^[A-Za-z0-9_@]+$/;
  for (const l of locales) {
    const json = readJson(path.join(out, 'chrome', '_locales', l, 'messages.json'));
    for (const [k, v] of Object.entries(json)) {
      if (!name.test(k) || k.startsWith('@@')) fail(`chrome ${l}: message name ${JSON.stringify(k)} is rejected by the loader`);
      const placeholders = Object.keys(v.placeholders ?? {});
      for (const p of placeholders) if (!name.test(p)) fail(`chrome ${l} ${k}: placeholder name ${JSON.stringify(p)}`);
      for (const m of v.message.replaceAll('$$', '').matchAll(/\$([A-Za-z0-9_@]+)\$/g)) {
        if (!placeholders.includes(m[1].toLowerCase())) fail(`chrome ${l} ${k}: $${m[1]}$ has no placeholder`);
      }
    }
  }
}

// Flutter ARB: the shape gen-l10n reads, and every value formats.
{
  const types = new Set(['String', 'int', 'num', 'DateTime']);
  for (const l of locales) {
    const arb = readJson(path.join(out, 'arb', `app_${l}.arb`));
    expectEq(`arb ${l} @@locale`, arb['@@locale'], l);
    for (const [k, v] of Object.entries(arb)) {
      if (k.startsWith('@')) {
        if (k.startsWith('@@')) continue;
        if (!(k.slice(1) in arb)) fail(`arb ${l}: ${k} describes no message`);
        if (typeof v !== 'object') fail(`arb ${l}: ${k} is not an object`);
        for (const [p, meta] of Object.entries(v.placeholders ?? {})) {
          if (!types.has(meta.type)) fail(`arb ${l} ${k}: placeholder ${p} has type ${meta.type}`);
          if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(p)) fail(`arb ${l} ${k}: placeholder ${p} is not a Dart identifier`);
          if (!arb[k.slice(1)].includes(`{${p}`)) fail(`arb ${l} ${k}: placeholder ${p} is not in the message`);
        }
        continue;
      }
      if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(k)) fail(`arb ${l}: key ${k} is not an identifier`);
      try {
        // Flutter's message parser has no rich-text tags.
        new IntlMessageFormat(v, l, undefined, { ignoreTag: true }).format(params);
      } catch (e) {
        fail(`arb ${l} ${k} ${JSON.stringify(v)}: ${e.message}`);
      }
      const args = [...v.matchAll(/\{([A-Za-z_][A-Za-z0-9_]*)[,}]/g)].map((m) => m[1]);
      for (const a of args) if (!(arb[`@${k}`]?.placeholders ?? {})[a]) fail(`arb ${l} ${k}: {${a}} has no placeholder entry`);
    }
  }
}

// Fluent string literals: what @fluent/bundle prints for each message of literals/, in every library.
if (mode === 'literals') {
  const want = {
    nbsp: 'a\u00A0b',
    quote: 'say "hi"',
    path: 'C:\\dir',
    smile: '\u{1F600} and \u00e9',
    raw: '\\u0041',
    brace: "{x} it's",
    mixed: '\\" end Ann',
  };
  const values = { user: 'Ann' };
  const byLibrary = {
    i18next: (k) => i18next.getFixedT('en')(k, { keySeparator: false, ...values }),
    'ngx-translate': null,
    'vue-i18n': null,
    'next-intl': null,
    'react-intl': null,
    arb: null,
    chrome: null,
  };
  // i18next holds the project's files already (loaded above).
  const core = await import('@ngx-translate/core');
  const angular = readJson(path.join(out, 'angular', 'en.json'));
  byLibrary['ngx-translate'] = (k) => new core.TranslateDefaultParser().interpolate(angular[k], values);
  const vueMessages = readJson(path.join(out, 'vue_json', 'en.json'));
  delete vueMessages.$comment;
  const vue = createI18n({ legacy: false, locale: 'en', messages: { en: vueMessages }, missingWarn: false, fallbackWarn: false });
  byLibrary['vue-i18n'] = (k) => vue.global.t(k, values);
  const next = createTranslator({ locale: 'en', messages: readJson(path.join(out, 'next', 'en.json')), timeZone: 'UTC' });
  byLibrary['next-intl'] = (k) => next(k, values);
  const react = readJson(path.join(out, 'react', 'en.json'));
  byLibrary['react-intl'] = (k) => new IntlMessageFormat(react[k].defaultMessage, 'en').format(values);
  const arb = readJson(path.join(out, 'arb', 'app_en.arb'));
  byLibrary.arb = (k) => new IntlMessageFormat(arb[k], 'en', undefined, { ignoreTag: true }).format(values);
  // Chrome substitutes $name$ placeholders with their content ($1 for the first argument).
  const chrome = readJson(path.join(out, 'chrome', '_locales', 'en', 'messages.json'));
  byLibrary.chrome = (k) => {
    const m = chrome[k];
    return m.message.replace(/\$([A-Za-z0-9_@]+)\$/g, (_, p) => m.placeholders[p.toLowerCase()].content)
      .replace(/\$1/g, values.user).replaceAll('$$', '$');
  };
  for (const [library, read] of Object.entries(byLibrary)) {
    for (const [k, text] of Object.entries(want)) {
      try {
        expectEq(`${library} ${k}`, read(k), text);
      } catch (e) {
        fail(`${library} ${k}: ${e.message}`);
      }
    }
  }
}

if (failures.length) {
  for (const f of failures) console.error(`FAIL: ${f}`);
  process.exit(1);
}
console.log('web-js consumers: all outputs accepted');
