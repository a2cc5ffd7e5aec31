// What the browser scenarios share: a headless Debian chromium (through
// playwright-core) that lets no request leave for another origin, page
// helpers, and the runner that prints one JSON line of findings.
// Usage in a scenario script:
//   const b = require('./common')(config);
//   b.run({ async name() { const { browser, page } = await b.launch(); ... } }, scenario);
'use strict';
const path = require('path');

// Without playwright-core the scenarios cannot run: outside CI that is a
// skip (exit 77, the usual code of a skipped test); under CI,
// where scripts/install-browser-tests has run, it is a failure.
function loadPlaywright() {
    try {
        return require('playwright-core');
    } catch (error) {
        if (error.code !== 'MODULE_NOT_FOUND' || process.env.CI === 'true') throw error;
        console.error('skipped: playwright-core missing');
        process.exit(77);
    }
}
const { chromium } = loadPlaywright();

// Nothing the context asks for may leave for another origin than base: such
// a request is recorded in foreign and stopped.
async function fenceToSite(context, base, foreign) {
    await context.route('**/*', (route) => {
        const url = route.request().url();
        if (url.startsWith(base + '/') || url === base) return route.continue();
        foreign.push(url);
        return route.abort();
    });
}

module.exports = function (config) {
    const found = {};
    const foreign = [];

    async function launch(options = {}) {
        // playwright adds --no-sandbox itself where it must.
        const browser = await chromium.launch({
            executablePath: config.chromium,
            args: ['--headless', '--disable-gpu', '--disable-background-networking',
                   '--disable-component-update', '--disable-sync', '--no-first-run'],
        });
        const context = await browser.newContext({ acceptDownloads: true, ...options });
        context.setDefaultTimeout(20000);
        await fenceToSite(context, config.base, foreign);
        const page = await context.newPage();
        return { browser, context, page };
    }

    async function listed(page) {
        await page.waitForSelector('text=messages waiting');
    }

    async function shot(page, name) {
        await page.screenshot({ path: path.join(config.output, name + '.png'), fullPage: true });
    }

    async function clickAndWait(page, selector) {
        await Promise.all([page.waitForNavigation(), page.click(selector)]);
    }

    // A delete or move reloads the list after one second.
    async function clickAndReload(page, selector) {
        await clickAndWait(page, selector);
        await page.waitForURL(/-br$/, { timeout: 20000 }).catch(() => {});
        await listed(page);
    }

    function run(scenarios, scenario) {
        found.scenario = scenario;
        (async () => {
            if (!scenarios[scenario]) throw new Error('no scenario ' + scenario);
            await scenarios[scenario]();
            found.foreign = foreign;
            console.log(JSON.stringify(found));
        })().catch((error) => {
            found.foreign = foreign;
            found.error = String(error && error.stack || error);
            console.log(JSON.stringify(found));
            process.exit(1);
        });
    }

    return { found, foreign, launch, listed, shot, clickAndWait, clickAndReload, run };
};

// For other scripts that drive the browser (the benchmarks).
module.exports.fenceToSite = fenceToSite;
