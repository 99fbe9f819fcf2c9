// Places its GameObject on a board: several markers printed at known places
// on one sheet, tracked as one pose, which holds while a hand covers some of
// them. Name the board file in the Inspector (a path in StreamingAssets, the
// patterns it names beside it) and put the content under the anchor, in
// metres. The anchor sits at the board file's origin; LocalPoint says where a
// point of the board file lies under it. While the board is not seen the
// content is hidden.
//
// The pose comes as MarkerAnchor's does (see there): in
// MarkerTrackingCamera's local frame, turned into a world pose through that
// camera's transform.
using System;
using UnityEngine;
using UnityEngine.Events;

namespace Tobrel
{
    [AddComponentMenu("UnityTobrel/Board Anchor")]
    public sealed class BoardAnchor : MonoBehaviour
    {
        [Tooltip("The camera-and-tracking component; empty: the first one in the scene")]
        public MarkerTrackingCamera tracking;

        [Tooltip("The board file: a path in StreamingAssets (or a full path); its pattern files beside it")]
        public string boardFile = "board.dat";

        [Tooltip("Metres per unit of the board file: 0.001 for a file in millimetres")]
        public float boardUnit = 0.001f;

        [Tooltip("Which way the content stands on the board")]
        public ContentAxes axes = ContentAxes.NormalUp;

        [Tooltip("Boards fitted to fewer of their markers than this are not taken")]
        public int minMarkers = 1;

        [Tooltip("Hide the children while the board is not seen")]
        public bool hideWhenLost = true;

        [Tooltip("Raised when the board comes into view")]
        public UnityEvent onFound = new UnityEvent();

        [Tooltip("Raised when the board is lost from view")]
        public UnityEvent onLost = new UnityEvent();

        public event Action<BoardAnchor> Found;
        public event Action<BoardAnchor> Lost;

        /// <summary>Whether the board was seen in this frame.</summary>
        public bool IsTracked { get { return isTracked_; } }

        /// <summary>The anchor's world pose on the board, as last seen.</summary>
        public Pose Pose { get; private set; }

        /// <summary>The library's result the pose was made from (in the board file's unit).</summary>
        public BoardPose Board { get; private set; }

        private bool isTracked_;

        /// <summary>Where a point of the board file (x, y on the sheet, z out of it, in the board
        /// file's unit) lies in this anchor's local frame, for content on one place of the
        /// board, in metres: boardUnit times (-x, z, -y) with NormalUp and (x, -y, z) with
        /// MarkerAxes for the picture shown plainly; x changes sign when it is shown
        /// mirrored.</summary>
        public Vector3 LocalPoint(Vector3 boardPoint)
        {
            bool mirrored = tracking == null || tracking.mirrored;
            return AnchorPlacement.LocalPoint(boardPoint, boardUnit, mirrored, axes);
        }

        private void OnEnable()
        {
            AnchorPlacement.ShowChildren(transform, !hideWhenLost);
        }

        private void OnDisable()
        {
            SetTracked(false);
        }

        private void LateUpdate()
        {
            if (tracking == null) tracking = FindObjectOfType<MarkerTrackingCamera>();
            BoardPose? seen = Seen();
            if (seen == null)
            {
                SetTracked(false);
                return;
            }
            Board = seen.Value;
            Pose = AnchorPlacement.WorldPose(tracking, Board.Position, Board.Rotation, boardUnit, axes);
            transform.SetPositionAndRotation(Pose.position, Pose.rotation);
            SetTracked(true);
        }

        private BoardPose? Seen()
        {
            if (tracking == null || !(boardUnit > 0f)) return null;
            int id = tracking.BoardId(boardFile);
            if (id < 0) return null;
            BoardPose? pose = tracking.Board(id);
            return pose.HasValue && pose.Value.UsedCount >= minMarkers ? pose : null;
        }

        private void SetTracked(bool tracked)
        {
            if (!AnchorPlacement.ChangeTracked(ref isTracked_, tracked, transform, hideWhenLost, onFound, onLost)) return;
            Action<BoardAnchor> raised = tracked ? Found : Lost;
            if (raised != null) raised(this);
        }
    }
}
