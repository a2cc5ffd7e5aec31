// Times the five steps of a web mail session in headless Chromium
// (playwright-core) for each web mail in the config, RUNS times after one run
// that is not counted (it warms the servers, and the browser's cache where
// it is on), and
// prints one JSON line: for each web mail and step the times (ms) and the
// bytes the browser received (the step's own content: pages, frames and
// answers to its requests; and everything it loaded, scripts and styles
// included), then a table of the medians and the ratios.
// Usage: node steps.js CONFIG-JSON
// CONFIG: { chromium, runs, cache, nowhere, targets: [{ name, kind, base, user,
//           password, subjects: [one subject of a message with an attachment
//           per run] }] }
// Every request for another origin than a target's is stopped in the browser:
// with cache, the browser sends it to a proxy at 127.0.0.1:nowhere, where
// nothing listens, and keeps its cache; without, it is aborted by a route,
// and routing turns the browser's cache off.
'use strict';
const { chromium } = require('playwright-core');
const { fenceToSite } = require('../../tests/webmail/browser/common');

const config = JSON.parse(process.argv[2]);

// Where each web mail's steps click and what each waits for: a change of
// the pages is a change of one line here.
const kinds = {
    vandra: {
        loginPage: (base) => base + '/login.html',
        user: '#vandra_user',
        password: '#vandra_pass',
        submit: '#login',
        // The rows of the list, as for the peer: a search of the page's text
        // costs the driver some 30 ms on a list of 50, not the browser.
        list: 'table.messages tbody tr',
        open: (subject) => `td.subject a:has-text("${subject}")`,
        opened: async (page) => page.waitForSelector('a[href*="-get:"]'),
        attachment: async (page) => page.getAttribute('a[href*="-get:"]', 'href'),
        remove: async (page) => {
            await Promise.all([page.waitForNavigation(), page.click('input[value="Delete"]')]);
            await page.waitForSelector('table.messages tbody tr');
        },
        compose: 'input[value="Compose..."]',
        composed: async (page) => page.waitForSelector('textarea[name=vandra_data]'),
    },
    roundcube: {
        loginPage: (base) => base + '/',
        user: '#rcmloginuser',
        password: '#rcmloginpwd',
        submit: '#rcmloginsubmit',
        list: '#messagelist tbody tr',
        open: (subject) => `#messagelist tbody tr:has-text("${subject}")`,
        opened: async (page) =>
            page.frameLocator('#messagecontframe').locator('#attachment-list li a').first().waitFor(),
        attachment: async (page) => {
            const href = await page.frameLocator('#messagecontframe')
                .locator('#attachment-list li a').first().getAttribute('href');
            return href + (href.includes('_download=') ? '' : '&_download=1');
        },
        // Done when the server has answered the move to the trash and the
        // row is gone (the row goes before the answer comes).
        remove: async (page, subject) => {
            await Promise.all([
                page.waitForResponse((r) => /_action=(move|delete)/.test(r.url() + r.request().postData())),
                page.click('a.delete[role=button] >> visible=true'),
            ]);
            await page.waitForSelector(`#messagelist tbody tr:has-text("${subject}")`, { state: 'hidden' });
        },
        compose: 'a.compose >> visible=true',
        composed: async (page) => page.waitForSelector('#composebody'),
    },
};

async function session(browser, target) {
    const steps = { login: [], open: [], download: [], remove: [], compose: [] };
    const bytes = { login: [], open: [], download: [], remove: [], compose: [] };
    const pageBytes = { login: [], open: [], download: [], remove: [], compose: [] };
    // How long the servers took to answer the step's own requests, request
    // sent to last byte: the rest of a step's time is the browser's.
    const server = { login: [], open: [], download: [], remove: [], compose: [] };
    // Where a step's time went: from the step's start to its first request,
    // in the servers, between requests, and in the browser after the last
    // byte (parsing, layout, the load event); the navigation's own timing
    // from the last byte to DOMContentLoaded and to the load event; and the
    // requests of the first counted run, each with its time in the server.
    const profile = {};
    for (const step of Object.keys(steps)) {
        profile[step] = { before: [], between: [], after: [], toContentLoaded: [], toLoad: [],
                          requests: null };
    }
    const k = kinds[target.kind];
    const context = await browser.newContext({ acceptDownloads: true });
    context.setDefaultTimeout(60000);
    const foreign = [];
    const own = (url) => url.startsWith(target.base + '/') || url === target.base;
    if (config.cache) {
        context.on('request', (request) => {
            if (!own(request.url())) foreign.push(request.url());
        });
    } else {
        await fenceToSite(context, target.base, foreign);
    }
    const page = await context.newPage();
    // What the browser received during a step.
    let received = 0;
    let documentBytes = 0;
    let serverMs = 0;
    let requests = [];
    page.on('requestfinished', async (request) => {
        try {
            const timing = request.timing();
            const response = await request.response();
            const sizes = await request.sizes();
            const size = sizes.responseBodySize + sizes.responseHeadersSize;
            received += size;
            const url = new URL(request.url());
            requests.push({
                what: request.resourceType() + ' ' + request.method() + ' ' + url.pathname +
                      ' ' + (response ? response.status() : '-') + ' ' + size + ' B',
                start: timing.startTime + Math.max(0, timing.requestStart),
                end: timing.startTime + Math.max(0, timing.responseEnd),
            });
            // The step's own content (its pages, frames and answers), not the
            // scripts, styles, images and fonts around it.
            if (['document', 'xhr', 'fetch'].includes(request.resourceType())) {
                documentBytes += size;
                const timing = request.timing();
                if (timing.responseEnd > 0) serverMs += timing.responseEnd - timing.requestStart;
            }
        } catch (e) { /* a request of a page that is gone */ }
    });
    const timed = async (step, run, action) => {
        received = 0;
        documentBytes = 0;
        serverMs = 0;
        requests = [];
        const start = Date.now();
        await action();
        const end = Date.now();
        const ms = end - start;
        await page.waitForTimeout(100);  // the last sizes come in
        if (run > 0) {
            const p = profile[step];
            const shown = requests.filter((r) => r.end > 0).sort((a, b) => a.start - b.start);
            if (shown.length > 0) {
                p.before.push(Math.round(shown[0].start - start));
                let between = 0;
                for (let i = 1; i < shown.length; ++i) {
                    between += Math.max(0, shown[i].start - shown[i - 1].end);
                }
                p.between.push(Math.round(between));
                p.after.push(Math.round(end - Math.max(...shown.map((r) => r.end))));
            }
            if (step !== 'download') {
                const nav = await page.evaluate(() => {
                    const n = performance.getEntriesByType('navigation')[0];
                    return n ? { toContentLoaded: n.domContentLoadedEventEnd - n.responseEnd,
                                 toLoad: n.loadEventEnd - n.responseEnd } : null;
                });
                if (nav) {
                    p.toContentLoaded.push(Math.round(nav.toContentLoaded));
                    p.toLoad.push(Math.round(nav.toLoad));
                }
            }
            if (p.requests === null) {
                p.requests = shown.map((r) => r.what + ' ' + Math.round(r.end - r.start) + ' ms');
            }
            steps[step].push(ms);
            bytes[step].push(received);
            pageBytes[step].push(documentBytes);
            server[step].push(Math.round(serverMs));
        }
    };
    let listShape = null;
    for (let run = 0; run <= config.runs; ++run) {
        const subject = target.subjects[run];
        await context.clearCookies();
        await page.goto(k.loginPage(target.base));
        await page.fill(k.user, target.user);
        await page.fill(k.password, target.password);
        await timed('login', run, async () => {
            await page.click(k.submit);
            await page.waitForSelector(k.list);
            await page.waitForLoadState('load');
        });
        if (listShape === null) {
            listShape = await page.evaluate(() => ({
                height: document.documentElement.scrollHeight,
                controls: document.querySelectorAll('input, select, button, textarea').length,
            }));
        }
        await timed('open', run, async () => {
            await page.click(k.open(subject));
            await k.opened(page);
            await page.waitForLoadState('load');
        });
        const href = new URL(await k.attachment(page), page.url()).toString();
        await timed('download', run, async () => {
            const asked = Date.now();
            const response = await page.request.get(href);
            const body = await response.body();
            if (!response.ok() || body.length < 50 * 1024) {
                throw new Error(target.name + ': download of ' + href + ' gave ' +
                                response.status() + ', ' + body.length + ' bytes');
            }
            received = body.length;
            documentBytes = body.length;
            serverMs = Date.now() - asked;
        });
        await timed('remove', run, async () => {
            await k.remove(page, subject);
            await page.waitForLoadState('load');
        });
        await timed('compose', run, async () => {
            await page.click(k.compose);
            await k.composed(page);
            await page.waitForLoadState('load');
        });
    }
    await context.close();
    return { name: target.name, steps, bytes, pageBytes, server, profile, listShape, foreign };
}

const names = {
    login: 'login -> inbox list',
    open: 'open a message with attachment',
    download: 'download a 50 KB attachment',
    remove: 'delete -> list again',
    compose: 'open compose',
};
const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const kB = (bytes) => (bytes / 1024).toFixed(1) + ' KiB';

// The medians side by side, and the ratios to the last web mail (the peer).
function table(results) {
    console.log('median of ' + config.runs + ' runs (one run before them is not counted; ' +
                'browser cache ' + (config.cache ? 'on' : 'off') + ')');
    console.log('step | ' + results.map((r) => r.name + ' (page / all bytes)').join(' | ') +
                (results.length > 1 ? ' | time ratio | page bytes ratio | all bytes ratio' : ''));
    for (const step of Object.keys(names)) {
        const cells = results.map((r) => median(r.steps[step]) + ' ms, server ' +
            median(r.server[step]) + ' ms (' + kB(median(r.pageBytes[step])) + ' / ' +
            kB(median(r.bytes[step])) + ')');
        let line = names[step] + ' | ' + cells.join(' | ');
        if (results.length > 1) {
            const a = results[0];
            const b = results[results.length - 1];
            const ratio = (x, y) => (y > 0 ? (x / y).toFixed(2) : '-');
            line += ' | ' + ratio(median(a.steps[step]), median(b.steps[step])) +
                    ' | ' + ratio(median(a.pageBytes[step]), median(b.pageBytes[step])) +
                    ' | ' + ratio(median(a.bytes[step]), median(b.bytes[step]));
        }
        console.log(line);
    }
    console.log('where the time went (medians, ms): before the first request / between ' +
                'requests / after the last byte; the page from its last byte to ' +
                'DOMContentLoaded / to load');
    for (const r of results) {
        for (const step of Object.keys(names)) {
            const p = r.profile[step];
            const m = (values) => (values.length ? median(values) : '-');
            console.log(r.name + ' ' + names[step] + ': ' + m(p.before) + ' / ' + m(p.between) +
                        ' / ' + m(p.after) + '; ' + m(p.toContentLoaded) + ' / ' + m(p.toLoad) +
                        '; ' + (p.requests || []).join(', '));
        }
    }
    for (const r of results) {
        console.log(r.name + ': list page ' + r.listShape.height + ' px tall, ' +
                    r.listShape.controls + ' form controls; all times (ms): ' +
                    JSON.stringify(r.steps) + '; requests stopped for other hosts: ' +
                    r.foreign.length);
    }
}

(async () => {
    const browser = await chromium.launch({
        executablePath: config.chromium,
        // Loopback never goes through a proxy: the targets are reached
        // directly, every other host through one that does not answer.
        proxy: config.cache ? { server: 'http://127.0.0.1:' + config.nowhere, bypass: '127.0.0.1' }
                            : undefined,
        args: ['--headless', '--disable-gpu', '--disable-background-networking',
               '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
    const results = [];
    for (const target of config.targets) results.push(await session(browser, target));
    await browser.close();
    console.log(JSON.stringify({ results }));
    table(results);
})().catch((error) => {
    console.log(JSON.stringify({ error: String(error && error.stack || error) }));
    process.exit(1);
});
