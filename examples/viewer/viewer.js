// Replays a run recorded by zel-demo --html. Everything the page needs is in
// this file: the recorded frames sit in the #zel-data block as base64 arrays.
//
// URL options (after #, joined by &): still (draw one frame, no controls),
// frame=N (start at frame N), paused (do not start playing), hud=0 (hide the controls), w=W&h=H (canvas size
// in CSS pixels instead of the window's).
(function () {
  'use strict';
  const data = JSON.parse(document.getElementById('zel-data').textContent);
  const opts = {};
  for (const part of location.hash.replace(/^#/, '').split('&')) {
    if (!part) continue;
    const [k, v] = part.split('=');
    opts[decodeURIComponent(k)] = v === undefined ? true : decodeURIComponent(v);
  }
  const still = 'still' in opts;
  if (still || opts.hud === '0') document.body.classList.add('still');

  function decode(b64, Type) {
    if (!b64) return new Type(0);
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
    return new Type(bytes.buffer);
  }
  const nb = data.bodies.length, nj = data.joints.length, nf = data.frames;
  const poses = decode(data.poses, Float32Array);          // nf × nb × 7: position, quaternion (w, x, y, z)
  const islands = decode(data.islands, Uint16Array);       // nf × nb: island, 65535 = disabled
  const anchors = decode(data.anchors, Float32Array);      // nf × nj × 6: both anchors
  const contacts = decode(data.contacts, Float32Array);    // 7 per contact: position, normal, depth
  const contactStart = decode(data.contactStart, Uint32Array);  // nf + 1 offsets into contacts

  // ------------------------------------------------------------ scene
  const T = THREE;
  const view = document.getElementById('view');
  // A still picture can ask for a canvas of a fixed size, so that it does not
  // depend on the window the browser happens to give the page.
  if (opts.w && opts.h) {
    view.style.width = `${parseInt(opts.w, 10)}px`;
    view.style.height = `${parseInt(opts.h, 10)}px`;
    view.style.right = view.style.bottom = 'auto';
  }
  const renderer = new T.WebGLRenderer({ antialias: !still, preserveDrawingBuffer: true });
  renderer.setPixelRatio(still ? 1 : window.devicePixelRatio);
  renderer.setSize(view.clientWidth, view.clientHeight);
  renderer.setClearColor(0x20242b);
  view.appendChild(renderer.domElement);
  const scene = new T.Scene();
  scene.add(new T.HemisphereLight(0xffffff, 0x404040, 1.6));
  const sun = new T.DirectionalLight(0xffffff, 1.4);
  sun.position.set(0.4, -0.6, 1.0);
  scene.add(sun);

  const palette = [0xe6194b, 0x3cb44b, 0x4363d8, 0xf58231, 0x911eb4, 0x42d4f4, 0xf032e6,
                   0xbfef45, 0xfabed4, 0x469990, 0xdcbeff, 0x9a6324, 0xfffac8, 0x800000];
  const disabledColor = 0x8a8f96, staticColor = 0x9aa0a8;

  // One three.js object per recorded shape; `s` is the shape record of the page data.
  function shapeObject(s, color) {
    const mat = new T.MeshLambertMaterial({ color });
    let geo = null;
    switch (s.type) {
      case 'sphere': geo = new T.SphereGeometry(s.r, 24, 16); break;
      case 'box': geo = new T.BoxGeometry(s.lx, s.ly, s.lz); break;
      case 'capsule': geo = new T.CapsuleGeometry(s.r, s.len, 8, 16); break;
      case 'cylinder': geo = new T.CylinderGeometry(s.r, s.r, s.len, 24); break;
      case 'marker': geo = new T.SphereGeometry(s.r, 16, 12); break;
      case 'triangles': {
        geo = new T.BufferGeometry();
        geo.setAttribute('position', new T.BufferAttribute(decode(s.vertices, Float32Array), 3));
        geo.setIndex(new T.BufferAttribute(decode(s.indices, Uint32Array), 1));
        geo.computeVertexNormals();
        mat.side = T.DoubleSide === undefined ? 2 : T.DoubleSide;
        break;
      }
      default: return null;
    }
    const mesh = new T.Mesh(geo, mat);
    // Capsules and cylinders run along z in the library, along y in three.js.
    if (s.type === 'capsule' || s.type === 'cylinder') mesh.rotation.x = Math.PI / 2;
    const holder = new T.Group();
    holder.add(mesh);
    if (s.pos) holder.position.set(s.pos[0], s.pos[1], s.pos[2]);
    if (s.quat) holder.quaternion.set(s.quat[1], s.quat[2], s.quat[3], s.quat[0]);
    holder.userData.material = mat;
    return holder;
  }

  const bodyGroups = [];
  for (let i = 0; i < nb; ++i) {
    const g = new T.Group();
    const shapes = data.bodies[i].shapes.length ? data.bodies[i].shapes : [{ type: 'marker', r: data.marker }];
    g.userData.materials = [];
    for (const s of shapes) {
      const o = shapeObject(s, palette[0]);
      if (o) { g.add(o); g.userData.materials.push(o.userData.material); }
    }
    scene.add(g);
    bodyGroups.push(g);
  }
  for (const s of data.statics) {
    const o = shapeObject(s, staticColor);
    if (o) scene.add(o);
  }

  // The ground: a grid in the plane the page data names (z up).
  const ground = data.ground;
  const grid = new T.GridHelper(ground.size, ground.divisions, 0xb0b6c0, 0x6a707a);
  grid.rotation.x = Math.PI / 2;
  grid.position.set(ground.center[0], ground.center[1], ground.z);
  scene.add(grid);

  // Joints as segments between their two anchors.
  const jointGeo = new T.BufferGeometry();
  const jointPos = new Float32Array(Math.max(nj, 1) * 6);
  jointGeo.setAttribute('position', new T.BufferAttribute(jointPos, 3).setUsage(T.DynamicDrawUsage));
  const jointLines = new T.LineSegments(jointGeo, new T.LineBasicMaterial({ color: 0xffe066 }));
  jointLines.frustumCulled = false;
  scene.add(jointLines);

  // Contacts: a point and a short normal each; buffers sized for the busiest frame.
  let maxContacts = 1;
  for (let f = 0; f < nf; ++f) maxContacts = Math.max(maxContacts, contactStart[f + 1] - contactStart[f]);
  const cPointGeo = new T.BufferGeometry();
  const cPoint = new Float32Array(maxContacts * 3);
  cPointGeo.setAttribute('position', new T.BufferAttribute(cPoint, 3).setUsage(T.DynamicDrawUsage));
  const contactPoints = new T.Points(cPointGeo, new T.PointsMaterial({ color: 0xff3030, size: 5, sizeAttenuation: false }));
  contactPoints.frustumCulled = false;
  const cNormGeo = new T.BufferGeometry();
  const cNorm = new Float32Array(maxContacts * 6);
  cNormGeo.setAttribute('position', new T.BufferAttribute(cNorm, 3).setUsage(T.DynamicDrawUsage));
  const contactNormals = new T.LineSegments(cNormGeo, new T.LineBasicMaterial({ color: 0xff8080 }));
  contactNormals.frustumCulled = false;
  scene.add(contactPoints, contactNormals);

  // ------------------------------------------------------------ camera
  const camera = new T.PerspectiveCamera(45, view.clientWidth / view.clientHeight, 0.01, 1e5);
  camera.up.set(0, 0, 1);
  const c = data.camera;
  camera.position.set(c.eye[0], c.eye[1], c.eye[2]);
  const controls = new T.OrbitControls(camera, renderer.domElement);
  controls.target.set(c.target[0], c.target[1], c.target[2]);
  controls.update();

  // ------------------------------------------------------------ frames
  let frame = Math.min(Math.max(parseInt(opts.frame || '0', 10) || 0, 0), Math.max(nf - 1, 0));
  let playing = !still && nf > 1 && !('paused' in opts);
  let speed = 1, showContacts = true, showJoints = true, byIsland = true;

  function bodyColor(i, f) {
    const isl = islands[f * nb + i];
    if (isl === 65535) return disabledColor;
    return byIsland ? palette[isl % palette.length] : palette[2];
  }

  function showFrame(f) {
    frame = f;
    const base = f * nb * 7;
    for (let i = 0; i < nb; ++i) {
      const o = base + i * 7, g = bodyGroups[i];
      g.position.set(poses[o], poses[o + 1], poses[o + 2]);
      g.quaternion.set(poses[o + 4], poses[o + 5], poses[o + 6], poses[o + 3]);
      const col = bodyColor(i, f);
      for (const m of g.userData.materials) m.color.setHex(col);
    }
    jointPos.set(anchors.subarray(f * nj * 6, (f + 1) * nj * 6));
    jointGeo.attributes.position.needsUpdate = true;
    jointGeo.setDrawRange(0, nj * 2);
    jointLines.visible = showJoints && nj > 0;
    const c0 = contactStart[f] || 0, c1 = contactStart[f + 1] || 0, n = c1 - c0;
    const len = data.normalLength;
    for (let k = 0; k < n; ++k) {
      const o = (c0 + k) * 7;
      cPoint[k * 3] = contacts[o]; cPoint[k * 3 + 1] = contacts[o + 1]; cPoint[k * 3 + 2] = contacts[o + 2];
      for (let a = 0; a < 3; ++a) {
        cNorm[k * 6 + a] = contacts[o + a];
        cNorm[k * 6 + 3 + a] = contacts[o + a] + len * contacts[o + 3 + a];
      }
    }
    cPointGeo.attributes.position.needsUpdate = true;
    cNormGeo.attributes.position.needsUpdate = true;
    cPointGeo.setDrawRange(0, n);
    cNormGeo.setDrawRange(0, n * 2);
    contactPoints.visible = contactNormals.visible = showContacts && n > 0;
    bar.value = String(f);
    document.getElementById('clock').textContent =
      `t = ${(data.times[f] || 0).toFixed(3)} s · frame ${f + 1} of ${nf}` + (n ? ` · ${n} contacts` : '');
  }

  // Where body i's recorded position lands on the page, in CSS pixels.
  function project(i, f) {
    const o = f * nb * 7 + i * 7;
    const v = new T.Vector3(poses[o], poses[o + 1], poses[o + 2]).project(camera);
    const r = renderer.domElement.getBoundingClientRect();
    return { x: r.left + (v.x + 1) / 2 * r.width, y: r.top + (1 - v.y) / 2 * r.height };
  }

  const bar = document.getElementById('bar');
  bar.max = String(Math.max(nf - 1, 0));
  document.getElementById('name').textContent = data.title;
  if (nb === 0) document.getElementById('empty').style.display = 'block';
  const playBtn = document.getElementById('play');
  function setPlaying(p) { playing = p; playBtn.textContent = p ? 'pause' : 'play'; }
  setPlaying(playing);
  playBtn.onclick = () => setPlaying(!playing);
  document.getElementById('back').onclick = () => { setPlaying(false); showFrame(Math.max(frame - 1, 0)); };
  document.getElementById('fwd').onclick = () => { setPlaying(false); showFrame(Math.min(frame + 1, nf - 1)); };
  bar.oninput = () => { setPlaying(false); showFrame(parseInt(bar.value, 10)); };
  document.getElementById('speed').onchange = (e) => { speed = parseFloat(e.target.value); };
  const cbC = document.getElementById('showContacts'), cbJ = document.getElementById('showJoints'),
        cbI = document.getElementById('byIsland');
  cbC.onchange = () => { showContacts = cbC.checked; showFrame(frame); };
  cbJ.onchange = () => { showJoints = cbJ.checked; showFrame(frame); };
  cbI.onchange = () => { byIsland = cbI.checked; showFrame(frame); };
  window.addEventListener('keydown', (e) => {
    if (e.target.tagName === 'SELECT') return;
    if (e.key === ' ') { setPlaying(!playing); e.preventDefault(); }
    else if (e.key === 'ArrowLeft') document.getElementById('back').onclick();
    else if (e.key === 'ArrowRight') document.getElementById('fwd').onclick();
    else if (e.key === 'c') { cbC.checked = !cbC.checked; cbC.onchange(); }
    else if (e.key === 'j') { cbJ.checked = !cbJ.checked; cbJ.onchange(); }
    else if (e.key === 'i') { cbI.checked = !cbI.checked; cbI.onchange(); }
  });
  window.addEventListener('resize', () => {
    camera.aspect = view.clientWidth / view.clientHeight;
    camera.updateProjectionMatrix();
    renderer.setSize(view.clientWidth, view.clientHeight);
  });

  // Frames are recorded every `frameDt` seconds of simulated time; play them at
  // that rate times the chosen speed.
  let clock = 0, last = performance.now();
  function tick(now) {
    const elapsed = Math.min((now - last) / 1000, 0.1);
    last = now;
    if (playing && nf > 1) {
      clock += elapsed * speed;
      const steps = Math.floor(clock / data.frameDt);
      if (steps > 0) {
        clock -= steps * data.frameDt;
        showFrame((frame + steps) % nf);
      }
    }
    controls.update();
    renderer.render(scene, camera);
    requestAnimationFrame(tick);
  }

  if (nf > 0) showFrame(frame);
  controls.update();
  renderer.render(scene, camera);
  // What a test needs to check the picture: where each body is drawn, in which colour.
  const probe = { frame, width: renderer.domElement.width, height: renderer.domElement.height,
                  bodies: [] };
  for (let i = 0; i < nb && nf > 0; ++i)
    probe.bodies.push({ ...project(i, frame), color: bodyColor(i, frame) });
  const probeEl = document.getElementById('zel-probe');
  probeEl.textContent = JSON.stringify(probe);
  probeEl.dataset.ready = '1';
  window.zelReplay = { project, showFrame, get frame() { return frame; } };
  requestAnimationFrame(tick);
})();
