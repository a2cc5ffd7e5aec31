// Times the five steps of a web mail session in headless Chromium
// (playwright-core) for each web mail in the config, RUNS times after one run
// that is not counted (it warms the browser's cache and the servers'), and
// prints one JSON line: for each web mail and step the times (ms) and the
// bytes the browser received (the step's own content: pages, frames and
// answers to its requests; and everything it loaded, scripts and styles
// included), then a table of the medians and the ratios.
// Usage: node steps.js CONFIG-JSON
// CONFIG: { chromium, runs, targets: [{ name, kind, base, user, password,
//           subjects: [one subject of a message with an attachment per run] }] }
// Every request for another origin than a target's is stopped in the browser.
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
        list: 'text=/messages waiting|Messages \\d+ to \\d+ of/',
        open: (subject) => `td.subject a:has-text("${subject}")`,
        opened: async (page) => page.waitForSelector('a[href*="-get:"]'),
        attachment: async (page) => page.getAttribute('a[href*="-get:"]', 'href'),
        remove: async (page) => {
            await Promise.all([page.waitForNavigation(), page.click('input[value="Delete"]')]);
            await page.waitForSelector('text=/messages waiting|Messages \\d+ to \\d+ of/');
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
    const k = kinds[target.kind];
    const context = await browser.newContext({ acceptDownloads: true });
    context.setDefaultTimeout(60000);
    const foreign = [];
    await fenceToSite(context, target.base, foreign);
    const page = await context.newPage();
    // What the browser received during a step.
    let received = 0;
    let documentBytes = 0;
    let serverMs = 0;
    page.on('requestfinished', async (request) => {
        try {
            const sizes = await request.sizes();
            const size = sizes.responseBodySize + sizes.responseHeadersSize;
            received += size;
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
        const start = Date.now();
        await action();
        const ms = Date.now() - start;
        await page.waitForTimeout(100);  // the last sizes come in
        if (run > 0) {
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
    return { name: target.name, steps, bytes, pageBytes, server, listShape, foreign };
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
    console.log('median of ' + config.runs + ' runs (warm cache: one run before them is not counted)');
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
