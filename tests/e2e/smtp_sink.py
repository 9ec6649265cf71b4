#!/usr/bin/python3
# A mail server for the scenario tests: accepts every message on 127.0.0.1 at a port the kernel
# picks (printed on the first line of standard output) and writes each one to FOLDER as
# NNNN.data (the DATA bytes as they arrived, transparency dots removed) and NNNN.json (the
# greeting name, the sender and the recipients), the .json last, so a reader that sees it sees
# the whole message.
import asyncio
import json
import os
import sys

from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%04d" % self.count)
        with open(base + ".data", "wb") as f:
            f.write(envelope.original_content)
        facts = {"helo": session.host_name, "from": envelope.mail_from, "to": envelope.rcpt_tos}
        with open(base + ".tmp", "w") as f:
            json.dump(facts, f)
        os.rename(base + ".tmp", base + ".json")
        return "250 Message accepted"


async def main(folder):
    sink = Sink(folder)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(sink), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
