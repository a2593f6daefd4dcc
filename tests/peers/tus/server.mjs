// The tus reference server for the upload tests: node server.mjs STORE_DIR [DROP_AFTER].
// Listens on a free loopback port and prints one line of JSON with the ports. With
// DROP_AFTER it also opens a relay port that passes each connection's first DROP_AFTER
// bytes on to the server and then cuts both sides, as a network that fails mid-request.
import net from 'node:net';
import { Server } from '@tus/server';
import { FileStore } from '@tus/file-store';

const [directory, dropAfterText] = process.argv.slice(2);
if (!directory) {
    console.error('usage: node server.mjs STORE_DIR [DROP_AFTER]');
    process.exit(2);
}
const dropAfter = Number.parseInt(dropAfterText ?? '0', 10);

const tus = new Server({ path: '/files', datastore: new FileStore({ directory }) });
const server = tus.listen({ host: '127.0.0.1', port: 0 }, () => {
    const port = server.address().port;
    if (!(dropAfter > 0)) {
        console.log(JSON.stringify({ port }));
        return;
    }
    const relay = net.createServer((client) => {
        const upstream = net.connect(port, '127.0.0.1');
        let passed = 0;
        client.on('data', (bytes) => {
            if (passed >= dropAfter) return;
            const take = Math.min(bytes.length, dropAfter - passed);
            passed += take;
            upstream.write(bytes.subarray(0, take));
            if (passed >= dropAfter) {
                upstream.end();
                client.destroy();
            }
        });
        upstream.on('data', (bytes) => client.write(bytes));
        client.on('error', () => upstream.destroy());
        upstream.on('error', () => client.destroy());
        client.on('close', () => upstream.end());
        upstream.on('close', () => client.destroy());
    });
    relay.listen(0, '127.0.0.1', () => {
        console.log(JSON.stringify({ port, dropPort: relay.address().port }));
    });
});
process.on('SIGTERM', () => process.exit(0));
