"""Makes the skin package: draws the pictures (pictures.py), sets their texts and encodes the
JPEGs with ImageMagick, and packs MainSkin.xml and the pictures into a ZIP archive: every file
deflated, plus a stored "RES/" directory entry.

    python3 make_skin.py --xml MainSkin.xml --work DIR --out Skin.zip
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pictures  # noqa: E402

CONVERT = '/usr/bin/convert'
FONT = '/usr/share/fonts/truetype/wqy/wqy-microhei.ttc'
# A fixed time for every entry, so that the same sources give the same package.
ENTRY_TIME = (2024, 1, 1, 0, 0, 0)


def convert(source, target, texts, output_format):
    args = [CONVERT, source]
    for t in texts:
        args += ['-font', FONT, '-pointsize', str(t.size), '-fill', t.color, '-gravity', t.gravity,
                 '-annotate', '+%d+%d' % (t.x, t.y), t.text]
    if output_format == 'jpeg':
        args += ['-strip', '-quality', '92', '-sampling-factor', '4:4:4', 'JPEG:' + target]
    else:
        args += ['-strip', '-define', 'png:exclude-chunks=date,time', output_format + ':' + target]
    subprocess.run(args, check=True)


def make_png(work, index):
    name, draw, alpha = pictures.PNG_PICTURES[index]
    canvas, texts = draw()
    raw = os.path.join(work, 'raw', name)
    target = os.path.join(work, 'RES', name)
    canvas.png(raw, alpha)
    if texts:
        convert(raw, target, texts, 'PNG32' if alpha else 'PNG24')
    else:
        shutil.copyfile(raw, target)
    return name


def make_jpeg(work, index):
    name, draw = pictures.JPEG_PICTURES[index]
    canvas, texts = draw()
    raw = os.path.join(work, 'raw', name + '.png')
    canvas.png(raw, False)
    convert(raw, os.path.join(work, 'RES', name), texts, 'jpeg')
    return name


def entry(name, compress):
    info = zipfile.ZipInfo(name, ENTRY_TIME)
    info.compress_type = compress
    info.create_system = 0
    info.external_attr = 0x10 if name.endswith('/') else 0x20
    return info


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--xml', required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--out', required=True)
    options = parser.parse_args()
    for tool in (CONVERT, FONT):
        if not os.path.exists(tool):
            sys.exit('make_skin.py: %s is missing (run scripts/setup)' % tool)
    for folder in ('raw', 'RES'):
        os.makedirs(os.path.join(options.work, folder), exist_ok=True)

    with concurrent.futures.ProcessPoolExecutor() as pool:
        # Drawn by index: the drawings are not picklable, the module is imported in each worker.
        jobs = [pool.submit(make_png, options.work, i) for i in range(len(pictures.PNG_PICTURES))]
        jobs += [pool.submit(make_jpeg, options.work, i) for i in range(len(pictures.JPEG_PICTURES))]
        names = sorted(job.result() for job in jobs)

    temporary = options.out + '.tmp'
    with zipfile.ZipFile(temporary, 'w') as package:
        with open(options.xml, 'rb') as f:
            package.writestr(entry('MainSkin.xml', zipfile.ZIP_DEFLATED), f.read(), zipfile.ZIP_DEFLATED, 9)
        package.writestr(entry('RES/', zipfile.ZIP_STORED), b'', zipfile.ZIP_STORED)
        for name in names:
            with open(os.path.join(options.work, 'RES', name), 'rb') as f:
                package.writestr(entry('RES/' + name, zipfile.ZIP_DEFLATED), f.read(),
                                 zipfile.ZIP_DEFLATED, 9)
    os.replace(temporary, options.out)


if __name__ == '__main__':
    main()
