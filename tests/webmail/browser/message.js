// The texts of a message as a user reads them in the browser (names and
// texts in their charsets, encoded words, file names), a reply to an HTML
// mail and a forward that keeps the attachments.
// Usage: node message.js SCENARIO CONFIG-JSON
// CONFIG: { base, chromium, output, users (a JSON list of { user, password,
//           shot }), user, password, other }
// Prints one JSON line of findings; exits 1 on any failure.
'use strict';

const [scenario, configText] = process.argv.slice(2);
const config = JSON.parse(configText);
const { found, launch, listed, shot, clickAndWait, run } = require('./common')(config);

// Where the steps click: a change of the pages is a change of one line here.
const at = {
    loginUser: '#vandra_user',
    loginPassword: '#vandra_pass',
    loginButton: '#login',
    reply: 'input[value="Reply..."]',
    forward: 'input[value="Forward..."]',
    send: 'input[value="Send"]',
    to: 'input[name=vandra_to]',
    subject: 'input[name=vandra_subject]',
    text: 'textarea[name=vandra_data]',
    forwarded: 'input[name=vandra_forward]',
    attachmentLinks: 'a[href*="-get:"]',
};
const view = (n) => config.base + '/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-msg:' + n +
    '&-html&-extract';

async function login(page, user, password) {
    await page.goto(config.base + '/login.html');
    await page.fill(at.loginUser, user);
    await page.fill(at.loginPassword, password);
    await clickAndWait(page, at.loginButton);
    await listed(page);
}

// Opens the first mail's reply or forward form (button), lets read() note
// what the form holds, and sends it to the other user.
async function answerTheFirstMail(button, shotName, read) {
    const { browser, page } = await launch();
    await login(page, config.user, config.password);
    await page.goto(view(1));
    await clickAndWait(page, button);
    await read(page);
    await page.fill(at.to, config.other);
    await shot(page, shotName);
    await clickAndWait(page, at.send);
    await listed(page);
    await browser.close();
}

const scenarios = {
    // Each user's one message: its list row and its page.
    async texts() {
        found.lists = [];
        found.views = [];
        found.links = [];
        found.overflow = [];
        for (const account of JSON.parse(config.users)) {
            const { browser, page } = await launch();
            await login(page, account.user, account.password);
            found.lists.push(await page.textContent('body'));
            await page.goto(view(1));
            found.views.push(await page.textContent('body'));
            found.links.push(await page.$$eval(at.attachmentLinks, (a) => a.map((x) => x.textContent)));
            // How far the page is wider than the window (0: no horizontal scroll).
            found.overflow.push(await page.evaluate(() =>
                Math.max(0, document.documentElement.scrollWidth - window.innerWidth)));
            await shot(page, account.shot);
            // The same page on a phone.
            await page.setViewportSize({ width: 375, height: 812 });
            found.overflow375 = (found.overflow375 || []).concat(await page.evaluate(() =>
                Math.max(0, document.documentElement.scrollWidth - window.innerWidth)));
            await shot(page, account.shot + '-375');
            await browser.close();
        }
    },

    // A reply to the HTML mail quotes its text; sent to the other user.
    async reply() {
        await answerTheFirstMail(at.reply, 'reply-html', async (page) => {
            found.replySubject = await page.inputValue(at.subject);
            found.replyText = await page.inputValue(at.text);
        });
    },

    // A forward offers the attachments and sends them from the server.
    async forward() {
        await answerTheFirstMail(at.forward, 'forward', async (page) => {
            found.forwardSubject = await page.inputValue(at.subject);
            found.forwardText = await page.inputValue(at.text);
            found.offered = await page.$$eval(at.forwarded, (boxes) =>
                boxes.map((b) => ({ value: b.value, checked: b.checked })));
        });
    },
};

run(scenarios, scenario);
