"""Packages the reader accepts though the packer never writes them: fields
the reader ignores, extra data, a name written twice. All hand-built."""
import fixtures
from stubcase import StubCase, names_of


class PackageQuirksTest(StubCase):
    """Fields the reader ignores, extra data, and a name written twice."""

    def test_accepted_packages(self):
        def quirky(change, trailing=b''):
            entries = fixtures.small_entries()
            change(entries)
            return fixtures.hand_built(entries, trailing=trailing)

        def index_zero(entries):
            for e in entries:
                e.index = 0

        def size_high(entries):
            entries[2].size_high = 7

        def duplicate(entries):
            entries[3] = fixtures.stamped('file0.txt', b'second file0\n' * 50, 3)

        cases = [
            ('entry-index-zero', quirky(index_zero)),
            ('size-high-set', quirky(size_high)),
            ('trailing-bytes', quirky(lambda entries: None, trailing=b'\xAA' * 1000)),
            ('duplicate-name', quirky(duplicate)),
        ]
        for name, built in cases:
            with self.subTest(case=name):
                run = self.run_stub('quirk-' + name, built.payload)
                self.assertEqual(run.boxes, [])
                # The later of two entries of one name is the file on disk.
                final = list({e.name: e for e in built.entries}.values())
                self.assertEqual(self.folder_names(), names_of(final))
                self.assertFilesAsPackaged([e for e in final if e.name != b'probe.exe'])
                self.assertShortcutsTo(run, self.session.folder_windows + fixtures.LAUNCH)
                self.assertLaunched(run, self.session.folder_windows + fixtures.LAUNCH)
