// The message list in headless chromium: pages, sort, search, the actions on
// checked messages with their 303, the way back from a message, and the
// layout at a desktop's and a phone's width.
// Usage: node list.js SCENARIO CONFIG-JSON
// CONFIG: { base, user, password, chromium, output, search, utf8, long }
// Prints one JSON line of findings; exits 1 on any failure.
'use strict';

const [scenario, configText] = process.argv.slice(2);
const config = JSON.parse(configText);
const { found, launch, listed, shot, clickAndWait, run } = require('./common')(config);

async function login(page) {
    await page.goto(config.base + '/login.html');
    await page.fill('#vandra_user', config.user);
    await page.fill('#vandra_pass', config.password);
    await clickAndWait(page, '#login');
    await listed(page);
}

const position = (page) => page.textContent('nav.pages p');
const subjects = (page) => page.$$eval('td.subject a', (a) => a.map((x) => x.textContent));
const box = (subject) => `tr:has(td.subject a:text-is("${subject}")) input[type=checkbox]`;

// What a page offers a person who cannot see it or uses no mouse.
async function access(page) {
    return page.evaluate(() => {
        const controls = [...document.querySelectorAll('input, select, textarea, button')]
            .filter((e) => e.type !== 'hidden');
        const named = (e) => e.labels && e.labels.length > 0 || e.getAttribute('aria-label') ||
            ((e.type === 'submit' || e.tagName === 'BUTTON') && (e.value || e.textContent).trim());
        return {
            lang: document.documentElement.lang,
            headings: document.querySelectorAll('h1, h2').length,
            unlabelled: controls.filter((e) => !named(e)).map((e) => e.name || e.outerHTML),
            tabindex: document.querySelectorAll('[tabindex]').length,
            footer: document.querySelector('footer') ? document.querySelector('footer').textContent : '',
        };
    });
}

// Wider than the window: the page scrolls sideways.
const overflow = (page) => page.evaluate(() =>
    document.documentElement.scrollWidth - document.documentElement.clientWidth);

// Posts the list's form with a button and notes the statuses of the documents it led to.
async function act(page, selector) {
    const statuses = [];
    const note = (response) => {
        if (response.request().isNavigationRequest()) {
            statuses.push(response.request().method() + ' ' + response.status());
        }
    };
    page.on('response', note);
    await clickAndWait(page, selector);
    await listed(page);
    page.off('response', note);
    return statuses;
}

const scenarios = {
    async list() {
        const { browser, page } = await launch({ viewport: { width: 1280, height: 900 } });
        await login(page);
        found.first = await position(page);
        found.firstSubjects = await subjects(page);
        found.styled = await page.$eval('table.messages', (t) => getComputedStyle(t).tableLayout);
        found.access = await access(page);
        found.utf8 = await page.$$eval('td.subject a', (a, s) => a.filter((x) => x.textContent === s).length,
                                       config.utf8);
        await shot(page, 'list-1280');
        // The page links.
        await clickAndWait(page, 'nav.pages a:text-is("Next")');
        found.next = await position(page);
        await clickAndWait(page, 'nav.pages a:text-is("Last")');
        found.last = await position(page);
        found.lastSubjects = await subjects(page);
        await clickAndWait(page, 'nav.pages a:text-is("First")');
        found.backToFirst = await position(page);

        // Sort: by size, ascending, then page 2 of it; a message and back.
        await page.selectOption('#vandra_sort', 'size');
        await page.selectOption('#vandra_dir', 'up');
        const sortStatuses = await act(page, 'input[value="Sort"]');
        found.sortStatuses = sortStatuses;
        found.bySize = await subjects(page);
        await clickAndWait(page, 'nav.pages a:text-is("Next")');
        found.bySizePage2 = await subjects(page);
        const opened = found.bySizePage2[0];
        await clickAndWait(page, `td.subject a:text-is("${opened}")`);
        found.viewAccess = await access(page);
        await clickAndWait(page, 'nav.back a >> nth=0');
        await listed(page);
        found.afterBack = await position(page);
        found.afterBackSubjects = await subjects(page);

        // Delete a checked one there: 303 to the same page and order.
        await page.check(box(opened));
        found.deleteStatuses = await act(page, 'button[value=delete]');
        found.afterDeleteUrl = page.url();
        found.struck = await page.$$eval('strike', (s) => s.map((x) => x.textContent));
        // Read and unread marks.
        found.unreadBefore = await page.$$eval('tr.unread', (r) => r.length);
        await page.check(box(found.afterBackSubjects[1]));
        await page.check(box(found.afterBackSubjects[2]));
        found.readStatuses = await act(page, 'button[value=read]');
        found.unreadAfter = await page.$$eval('tr.unread', (r) => r.length);
        // Purge, offered with the login page too.
        found.purgeStatuses = await act(page, 'input[value="Purge"]');
        found.afterPurge = await page.textContent('p.summary');

        // Search over subject, sender and body.
        await page.fill('#vandra_find', config.search);
        await act(page, 'input[value="Search"]');
        found.searched = await position(page);
        found.searchedSubjects = await subjects(page);
        await clickAndWait(page, 'nav.pages a:text-is("all messages")');
        found.unsearched = await position(page);

        // The compose form's controls.
        await clickAndWait(page, 'input[value="Compose..."]');
        found.composeAccess = await access(page);
        await browser.close();
    },

    // A phone: the list and a message with a long line fit the screen.
    async phone() {
        const { browser, page } = await launch({
            viewport: { width: 375, height: 812 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
        });
        await login(page);
        found.listOverflow = await overflow(page);
        found.rowHeight = await page.$eval('table.messages tbody tr', (r) => r.getBoundingClientRect().height);
        await shot(page, 'list-375');
        await clickAndWait(page, `td.subject a:text-is("${config.long}")`);
        found.viewOverflow = await overflow(page);
        await shot(page, 'view-375');
        await clickAndWait(page, 'input[value="Reply..."]');
        found.replyOverflow = await overflow(page);
        await shot(page, 'reply-375');
        await clickAndWait(page, 'nav.back a >> nth=0');
        await clickAndWait(page, 'input[value="Compose..."]');
        found.composeOverflow = await overflow(page);
        await shot(page, 'compose-375');
        await browser.close();

        const desktop = await launch({ viewport: { width: 1280, height: 900 } });
        await login(desktop.page);
        await clickAndWait(desktop.page, `td.subject a:text-is("${config.long}")`);
        found.desktopViewOverflow = await overflow(desktop.page);
        // From the text's last line to what follows it (px): no empty line between.
        found.gapBelowText = await desktop.page.$eval('div.body > pre', (pre) => {
            const range = document.createRange();
            range.selectNodeContents(pre);
            const lines = [...range.getClientRects()].filter((r) => r.width > 1);
            const next = document.querySelector('div.buttons').getBoundingClientRect();
            return Math.round(next.top - lines[lines.length - 1].bottom);
        });
        await shot(desktop.page, 'view-1280');
        await clickAndWait(desktop.page, 'input[value="Reply..."]');
        // The reply's text box as wide as the page's main column (per cent).
        found.replyWidth = await desktop.page.$eval('textarea[name=vandra_data]', (t) => {
            const main = document.querySelector('main').clientWidth;
            return Math.round(100 * t.getBoundingClientRect().width / main);
        });
        await shot(desktop.page, 'reply-1280');
        await clickAndWait(desktop.page, 'nav.back a >> nth=0');
        await clickAndWait(desktop.page, 'input[value="Compose..."]');
        await shot(desktop.page, 'compose-1280');
        await desktop.browser.close();
    },
};

run(scenarios, scenario);
