"""Pictures of the window at a few stages, under BUILD/screenshots, and the
window's size at two system DPIs."""
import os
import random
import struct

import fixtures
import suite
from stubcase import StubCase
from quendra_wine.facts import MESSAGES
from quendra_wine.session import windows_path


class ScreenshotTest(StubCase):
    """Pictures of the window at a few stages, under BUILD/screenshots."""

    def shoot(self, name, payload, shots, extra=()):
        session = self.session
        directory = os.path.join(suite.OPTIONS.build_dir, 'screenshots')
        sync = os.path.join(session.work_dir, 'sync')
        os.makedirs(sync, exist_ok=True)
        taken = []

        def on_event(event):
            if event['event'] == 'shot':
                session.answer_shot(event, directory, sync, taken)

        args = ['--sync-dir', windows_path(sync)] + list(extra)
        for shot in shots:
            args += ['--shot', shot]
        run = self.run_stub(name, payload, extra=args, on_event=on_event, relay=None)
        for path in taken:
            with open(path, 'rb') as picture:
                head = picture.read(24)
            self.assertEqual(head[:8], b'\x89PNG\r\n\x1a\n')
            width, height = struct.unpack('>II', head[16:24])
            self.assertGreater(width, 100, path)
            self.assertGreater(height, 50, path)
        suite.figure('screenshots: %s' % ', '.join(os.path.relpath(p, suite.OPTIONS.build_dir)
                                                   for p in taken))
        return run, taken

    def test_progress_stages(self):
        """All four stages. Decompressing lasts only as long as the inflation,
        a few ms for the usual files: a large file of random letters, each
        inflated as a literal (the slowest kind), makes it last about 150 ms,
        long enough for the driver to see it on a loaded machine."""
        entries = fixtures.complete_entries()
        letters = bytes(b'abcdefghijklmnop'[b & 15] for b in range(256))
        data = random.Random(7).randbytes(24 * 10**6).translate(letters)
        entries.append(fixtures.stamped('letters.txt', data, len(entries)))
        built = fixtures.packed(entries)
        n = len(built.entries)
        run, taken = self.shoot('shots-complete', built.payload, [
            '1-preparing=status=' + MESSAGES[12],
            '2-decompressing=stepLabel=37%',
            '3-extracting=fileLabel=%d%%' % fixtures.percent(n // 2, n),
            '4-completed=status=' + MESSAGES[18]])
        self.assertEqual([os.path.basename(p) for p in taken],
                         ['1-preparing.png', '2-decompressing.png', '3-extracting.png', '4-completed.png'],
                         run.all('shot'))

    def test_window_scales_with_the_system_dpi(self):
        """At 144 DPI the dialog, laid out in dialog units of its font, is
        half as large again as at 96 DPI, and is drawn whole."""
        built = fixtures.packed(fixtures.complete_entries())
        n = len(built.entries)
        shot = '7-at-144-dpi=fileLabel=%d%%' % fixtures.percent(n // 2, n)
        sizes = {}
        try:
            for dpi in (96, 144):
                self.session.set_dpi(dpi)
                run, taken = self.shoot('shots-dpi-%d' % dpi, built.payload, [shot] if dpi == 144 else [])
                window = run.first('window')
                self.assertIsNotNone(window, 'no progress window at %d DPI: %s' % (dpi, run.exit))
                sizes[dpi] = window['client']
        finally:
            self.session.set_dpi(96)
        width_ratio = sizes[144][0] / sizes[96][0]
        height_ratio = sizes[144][1] / sizes[96][1]
        suite.figure('progress window client area: %s at 96 DPI, %s at 144 DPI' % (sizes[96], sizes[144]))
        self.assertAlmostEqual(width_ratio, 1.5, delta=0.15, msg=sizes)
        self.assertAlmostEqual(height_ratio, 1.5, delta=0.15, msg=sizes)

    def test_message_box(self):
        run, taken = self.shoot('shots-box', fixtures.zero_size_at(2).payload, ['5-message-box=box'])
        self.assertEqual(len(taken), 1, run.all('shot'))
