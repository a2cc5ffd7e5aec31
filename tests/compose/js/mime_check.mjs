// Parses a composed message with a JavaScript MIME parser (postal-mime) and
// describes it, a second opinion beside mime_check.py.
//
// Usage: node mime_check.mjs MESSAGE OUTDIR
//
// Prints, as JSON strings so that every character shows:
//     subject <subject>
//     from <display name> <address>
//     text <the plain text body>
//     attachment <n> <mime type> <file name>
// and writes the content of attachment n to OUTDIR/<n>.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import PostalMime from 'postal-mime';

const [messagePath, outDir] = process.argv.slice(2);
const email = await PostalMime.parse(readFileSync(messagePath));
const lines = [];
lines.push(`subject ${JSON.stringify(email.subject ?? '')}`);
lines.push(`from ${JSON.stringify(email.from?.name ?? '')} ${JSON.stringify(email.from?.address ?? '')}`);
lines.push(`text ${JSON.stringify((email.text ?? '').replace(/\r\n/g, '\n').replace(/\n+$/, ''))}`);
email.attachments.forEach((attachment, n) => {
    lines.push(`attachment ${n} ${attachment.mimeType} ${JSON.stringify(attachment.filename ?? '')}`);
    writeFileSync(join(outDir, String(n)), Buffer.from(attachment.content));
});
process.stdout.write(lines.join('\n') + '\n');
