export {
  WebGLRenderer, Scene, PerspectiveCamera, Mesh, MeshLambertMaterial, BoxGeometry, SphereGeometry,
  CapsuleGeometry, CylinderGeometry, GridHelper, AmbientLight, DirectionalLight, LineSegments,
  BufferGeometry, BufferAttribute, LineBasicMaterial, Color, Group, Quaternion, Vector3, Points,
  PointsMaterial, DynamicDrawUsage, HemisphereLight, MeshBasicMaterial, DoubleSide
} from 'three';
export { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
