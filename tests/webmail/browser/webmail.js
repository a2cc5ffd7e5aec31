// Drives Debian's chromium (headless, through playwright-core) through the
// web mail as a user would. Usage: node webmail.js SCENARIO CONFIG-JSON
// CONFIG: { base, user, password, address, other, chromium, output, upload,
//           subject, attachment, list }
// Prints one JSON line of findings; exits 1 on any failure.
'use strict';
const path = require('path');

const [scenario, configText] = process.argv.slice(2);
const config = JSON.parse(configText);
const { found, launch, listed, shot, clickAndWait, clickAndReload, run } =
    require('./common')(config);

// The password login: the site's login page (IMAP), or the program's own
// when it is asked for a list without a login (the given address).
async function login(page, start) {
    await page.goto(start || config.base + '/login.html');
    await page.fill('#vandra_user', config.user);
    await page.fill('#vandra_pass', config.password);
    await clickAndWait(page, '#login');
    await listed(page);
}

const scenarios = {
    // Login page, list, view, download, reply with an upload; the password
    // goes out once, in the login post, and lives in the sealed cookie.
    async read() {
        const { browser, context, page } = await launch();
        const withPassword = [];
        page.on('request', (r) => {
            if (r.url().includes(config.password)) withPassword.push(r.url());
        });
        await login(page);
        const pages = [await page.content()];
        found.listText = await page.textContent('body');
        await shot(page, 'list');
        await clickAndWait(page, 'td.subject a');
        pages.push(await page.content());
        found.viewText = await page.textContent('body');
        await shot(page, 'view');
        const [download] = await Promise.all([
            page.waitForEvent('download'),
            page.click('a:has-text("' + config.attachment + '")'),
        ]);
        await download.saveAs(path.join(config.output, 'downloaded.bin'));
        await clickAndWait(page, 'input[value="Reply..."]');
        pages.push(await page.content());
        found.replySubject = await page.inputValue('input[name=vandra_subject]');
        await page.fill('input[name=vandra_to]', config.address);
        await page.setInputFiles('input[name=filename]', config.upload);
        await shot(page, 'reply');
        // The send answers with the list itself (303): a reload sends nothing again.
        await clickAndWait(page, 'input[value="Send"]');
        await listed(page);
        found.backInMailbox = /-br$/.test(page.url());
        await page.reload();
        await listed(page);
        pages.push(await page.content());
        const cookies = await context.cookies();
        found.cookies = cookies.map((c) => ({
            name: c.name, httpOnly: c.httpOnly, sameSite: c.sameSite, secure: c.secure,
            holdsPassword: c.value.includes(config.password),
        }));
        found.pagesWithPassword = pages.filter((html) => html.includes(config.password)).length;
        found.requestsWithPassword = withPassword;
        await clickAndWait(page, 'input[value="Logout"]');
        found.cookiesAfterLogout = (await context.cookies()).length;
        found.afterLogout = await page.textContent('body');
        await browser.close();
    },

    // Forward the message, then compose a new one.
    async send() {
        const { browser, page } = await launch();
        await login(page);
        await clickAndWait(page, 'td.subject a');
        await clickAndWait(page, 'input[value="Forward..."]');
        found.forwardSubject = await page.inputValue('input[name=vandra_subject]');
        await page.fill('input[name=vandra_to]', config.other);
        await clickAndWait(page, 'input[value="Send"]');
        await listed(page);
        await clickAndWait(page, 'input[value="Compose..."]');
        found.composeFrom = await page.inputValue('input[name=vandra_from]');
        await page.fill('input[name=vandra_to]', config.other);
        await page.fill('input[name=vandra_subject]', 'Composed in the browser');
        await page.fill('textarea[name=vandra_data]', 'Hello & welcome,\nsecond line');
        await shot(page, 'compose');
        await clickAndWait(page, 'input[value="Send"]');
        await listed(page);
        await browser.close();
    },

    // Behind Basic authentication: folders, move, delete, undelete, purge.
    async folders() {
        const { browser, page } = await launch({
            httpCredentials: { username: config.user, password: config.password },
        });
        await page.goto(config.list);
        await listed(page);
        found.authList = await page.textContent('body');
        await page.fill('input[name=vandra_create]', 'Archive');
        await clickAndWait(page, 'input[value="Create ==>"]');
        await listed(page);
        found.folders = await page.$$eval('#vandra_mbox option', (o) => o.map((x) => x.textContent));
        // Move the first message into the new folder: its box, the folder,
        // the list's button.
        const box = (subject) => `tr:has(td.subject a:has-text("${subject}")) input[type=checkbox]`;
        await page.check(box('one'));
        await page.selectOption('select[name=vandra_target]', 'Archive');
        await clickAndReload(page, 'button[value=move]');
        // The moved one has left the folder; delete the next, undelete it,
        // delete it again, then purge: the last one stays.
        await page.check(box('two'));
        await clickAndReload(page, 'button[value=delete]');
        found.struck = await page.$$eval('strike', (s) => s.map((x) => x.textContent));
        await page.check(box('two'));
        await clickAndReload(page, 'button[value=undelete]');
        found.struckAfterUndelete = await page.$$eval('strike', (s) => s.length);
        await page.check(box('two'));
        await clickAndReload(page, 'button[value=delete]');
        await clickAndWait(page, 'input[value="Purge"]');
        await listed(page);
        await page.goto(config.list);
        await listed(page);
        found.afterPurge = await page.textContent('body');
        // The new folder's list.
        await page.selectOption('#vandra_mbox', 'Archive');
        await clickAndWait(page, 'input[value="<== Folder"]');
        await listed(page);
        found.archive = await page.textContent('body');
        await browser.close();
    },

    // The same listing over POP3.
    async pop3() {
        const { browser, page } = await launch();
        await login(page, config.base + '/cgi-bin/vandra?-cgi:-config&-html&-br');
        found.pop3List = await page.textContent('body');
        await browser.close();
    },

    // A hostile message: nothing in it may run or call out.
    async hostile() {
        const { browser, page } = await launch();
        const dialogs = [];
        page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
        await login(page);
        found.listTitle = await page.title();
        found.listSubject = await page.textContent('td.subject a');
        await clickAndWait(page, 'td.subject a');
        await page.waitForTimeout(1500);  // a refresh or a late handler would act by now
        found.viewTitle = await page.title();
        found.marker = await page.evaluate(() => typeof window.vandraPwned);
        found.url = page.url();
        found.viewText = await page.textContent('body');
        found.scriptElements = await page.$$eval('script', (s) => s.length);
        found.handlers = await page.$$eval('*', (all) => all.filter((e) =>
            [...e.attributes].some((a) => a.name.startsWith('on'))).length);
        found.scriptLinks = await page.$$eval('a', (all) => all.filter((a) =>
            (a.getAttribute('href') || '').toLowerCase().includes('javascript')).length);
        // Clicking the cleaned link runs nothing either.
        await page.click('a:has-text("click me")').catch(() => {});
        await page.waitForTimeout(300);
        found.markerAfterClick = await page.evaluate(() => typeof window.vandraPwned);
        found.dialogs = dialogs;
        await shot(page, 'hostile');
        await browser.close();
    },
    // A mail that makes the browser ask for changes: its images, and forms of
    // this site posted from the page it is shown on, with the user's cookie
    // and a right Origin. Without the page's own token nothing happens.
    async forged() {
        const { browser, page } = await launch();
        const changes = [];
        page.on('request', (r) => {
            if (/-rm|-purge|-upload/.test(r.url())) changes.push(r.method() + ' ' + r.url());
        });
        await login(page);
        await clickAndWait(page, 'td.subject a:text-is("images")');
        await page.waitForTimeout(500);
        found.requestedByMail = changes.filter((c) => c.startsWith('GET'));
        const uid = await page.$eval('input[name=vandra_uid]', (e) => e.value).catch(() => '');
        const post = async (action, fields, multipart) => {
            await Promise.all([page.waitForNavigation(), page.evaluate(([a, f, m]) => {
                const form = document.createElement('form');
                form.method = 'post';
                form.action = a;
                if (m) form.enctype = 'multipart/form-data';
                for (const [name, value] of Object.entries(f)) {
                    const input = document.createElement('input');
                    input.type = 'hidden';
                    input.name = name;
                    input.value = value;
                    form.appendChild(input);
                }
                document.body.appendChild(form);
                form.submit();
            }, [action, fields, multipart])]);
            return page.textContent('body');
        };
        const cgi = '/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX';
        found.forgedDelete = await post(cgi + '&-post&-rm&-msg:2&-br&-html', { vandra_uid: uid });
        found.forgedSend = await post(cgi + '&-from:' + config.address + '&-upload&-reply&-post',
            { vandra_to: config.other, vandra_subject: 'as you', vandra_data: 'forged' }, true);
        found.forgedCreate = await post(cgi + '&-post&-imap&-br&-html', { vandra_create: 'Evil' });
        await browser.close();
    },
};

run(scenarios, scenario);
