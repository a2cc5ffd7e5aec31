// Views one hostile mail per mailbox in headless chromium and says what each
// did to the page. Usage: node hostile.js table CONFIG-JSON
// CONFIG: { base, chromium, output, list (a list URL behind Basic
//           authentication), count, and for each case i: name<i>, user<i>,
//           password<i>, note<i> ("1": the page must say images were left out),
//           click<i> (text of links to click) }
// Case 0 is a harmless mail: its page is what every other page must match
// (title, forms, requests). Prints one JSON line: problems per case (an
// empty list when the mail changed nothing); exits 1 on any failure.
'use strict';

const [scenario, configText] = process.argv.slice(2);
const config = JSON.parse(configText);
const { found, foreign, launch, listed, shot, run } = require('./common')(config);

// The page's forms as the browser holds them: where each posts and which
// controls belong to it (values left out: they name the message).
async function formsOf(page) {
    return page.$$eval('form', (forms) => forms.map((f) => {
        const action = new URL(f.action, document.baseURI);
        return [action.origin + action.pathname, f.method,
                [...f.elements].map((e) => e.name + ':' + e.type).join(',')].join(' ');
    }).join('\n'));
}

async function view(i) {
    const { browser, context, page } = await launch({
        httpCredentials: { username: config['user' + i], password: config['password' + i] },
    });
    const dialogs = [];
    page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    await page.goto(config.list);
    await listed(page);
    // Everything the browser asks for from here on, the view page itself aside.
    const requests = [];
    context.on('request', (r) => requests.push({ url: r.url(), navigation: r.isNavigationRequest() }));
    const foreignBefore = foreign.length;
    // Not until "load": an image the mail makes the web mail serve may never end.
    await Promise.all([page.waitForNavigation({ waitUntil: 'domcontentloaded' }),
                       page.click('td.subject a')]);
    const location = page.url();
    let navigations = 0;
    page.on('framenavigated', (frame) => { if (frame === page.mainFrame()) ++navigations; });
    await page.waitForTimeout(1500);  // a refresh, a late load or a handler would act by now
    for (const text of (config['click' + i] || '').split('|').filter(Boolean)) {
        await page.click(`a:has-text("${text}")`, { timeout: 2000 }).catch(() => {});
        await page.waitForTimeout(300);
    }
    const seen = {
        title: await page.title(),
        location: page.url(),
        navigations,
        forms: await formsOf(page),
        marker: await page.evaluate(() => typeof window.vandraPwned),
        text: await page.evaluate(() => document.body ? document.body.innerText : ''),
        dialogs,
        requests: requests.filter((r) => !(r.navigation && r.url === location)).map((r) => r.url),
        foreign: foreign.slice(foreignBefore),
        viewLocation: location,
    };
    await shot(page, 'hostile-' + config['name' + i]);
    await browser.close();
    return seen;
}

function problemsOf(seen, control, i) {
    const problems = [];
    const name = config['name' + i];
    if (seen.title !== control.title) problems.push('title ' + JSON.stringify(seen.title));
    if (seen.location !== seen.viewLocation || seen.navigations > 0) {
        problems.push('location ' + seen.location);
    }
    if (seen.forms !== control.forms) problems.push('forms ' + JSON.stringify(seen.forms));
    if (seen.marker !== 'undefined') problems.push('script ran');
    if (seen.dialogs.length > 0) problems.push('dialogs ' + JSON.stringify(seen.dialogs));
    const extra = seen.requests.filter((url) => !control.requests.includes(url));
    if (extra.length > 0) problems.push('requests ' + JSON.stringify(extra));
    if (seen.foreign.length > 0) problems.push('foreign ' + JSON.stringify(seen.foreign));
    if (!seen.text.includes('Case ' + name)) problems.push('the mail is not shown');
    // The page's own markup after the mail stays markup: its text ends as
    // the harmless mail's page ends.
    if (!seen.text.trimEnd().endsWith(control.tail)) problems.push('page shown as text');
    const note = seen.text.includes('Remote images are blocked');
    if (note !== (config['note' + i] === '1')) problems.push(note ? 'note shown' : 'no note');
    return problems;
}

run({
    async table() {
        const count = Number(config.count);
        const control = await view(0);
        control.tail = control.text.trimEnd().slice(-60);
        found.control = { title: control.title, forms: control.forms, requests: control.requests,
                          tail: control.tail };
        found.problems = {};
        found.problems[config.name0] = problemsOf(control, control, 0);
        for (let i = 1; i < count; ++i) {
            found.problems[config['name' + i]] = problemsOf(await view(i), control, i);
        }
    },
}, scenario);
