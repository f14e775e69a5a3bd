"""quendra-pack smoke of a 32-bit installer, which the default stub makes,
under Wine's 32-bit loader (emulated by qemu-user on these machines: one
run, minutes)."""
import os
import unittest

import packertest
from test_smoke import SmokeTestCase

DEMO = os.path.join(packertest.ROOT, 'samples', 'demo')


class Smoke32Test(SmokeTestCase):
    def test_the_32_bit_demo_installer_runs(self):
        self.require_file('/usr/lib/wine/wine', 'wine32:i386 (tools/install-deps.sh --i386)')
        setup = self.path('Quendra-demo-setup.exe')
        self.assertSucceeds(self.build(setup, DEMO, stub=self.stub32, launch='Welcome.txt'))
        report = self.assertSmokePassed(self.smoke(setup))
        self.assertEqual(report['architecture'], 'i686')
        self.assertEqual(sorted(f['name'] for f in report['files'] if f['bytes_ok'] and f['written_ok']),
                         sorted(os.listdir(DEMO)))
        self.assertEqual([c['file'].endswith('\\Quendra\\Welcome.txt') for c in report['launched']], [True])
        self.assertTrue(report['pristine_prefix'].endswith('-wow64'), report['pristine_prefix'])


if __name__ == '__main__':
    unittest.main()
